
(function(){
  var box=document.getElementById('viewer'); if(!box) return;
  var msg=document.getElementById('viewer-msg'), cap=document.getElementById('viewer-caption');
  function state(s,text){box.setAttribute('data-viewer',s); if(text!==undefined) msg.textContent=text;}
  var S=JSON.parse(document.getElementById('korvane-structures').textContent);
  var keys=Object.keys(S).sort(function(a,b){return a-b;});
  if(!keys.length){state('no-model','No backbone model for this query.');return;}
  if(typeof $3Dmol==='undefined'){
    state('no-3dmol','3D view unavailable: the viewer (3Dmol.js) is not part of this page.');return;}
  var gl=null; try{var c=document.createElement('canvas'); gl=c.getContext('webgl2')||c.getContext('webgl');}catch(e){}
  if(!gl){
    state('no-webgl','3D view unavailable: this browser offers no WebGL. '+
      'The models are the files model_K.pdb.');return;}
  var viewer=null;
  try{viewer=$3Dmol.createViewer(box,{backgroundColor:'white',antialias:true});}catch(e){viewer=null;}
  if(!viewer||!box.querySelector('canvas')){
    state('no-webgl','3D view unavailable: the viewer could not start WebGL.');return;}
  function show(k){
    var s=S[k]; viewer.removeAllModels();
    if(s.template_atoms){var t=viewer.addModel(s.template_atoms,'pdb');
      t.setStyle({},{cartoon:{color:'#c8c8c8',opacity:0.55,thickness:0.3}});}
    var m=viewer.addModel(s.model,'pdb'); m.setStyle({},{cartoon:{color:'spectrum'}});
    viewer.zoomTo(); viewer.render();
    cap.textContent='Model '+k+' of the query (rainbow, N- to C-terminus) on template '+s.template+
      (s.template_atoms?' (grey: the whole template).':' (the template\u2019s coordinates are not in the library).');
    Array.prototype.forEach.call(document.querySelectorAll('.models button'),function(b){
      b.classList.toggle('on',b.getAttribute('data-k')===k);});
  }
  Array.prototype.forEach.call(document.querySelectorAll('.models button'),function(b){
    b.addEventListener('click',function(){show(b.getAttribute('data-k'));});});
  show(keys[0]);
  state('ready');
})();
