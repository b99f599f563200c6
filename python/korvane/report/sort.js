
(function(){
  var table=document.getElementById('hit-table'); if(!table) return;
  var heads=table.tHead.rows[0].cells, body=table.tBodies[0];
  function key(cell,num){var v=cell.getAttribute('data-v'); if(v===null) v=cell.textContent;
    if(!num) return v.toLowerCase(); var x=parseFloat(v); return isNaN(x)?Infinity:x;}
  Array.prototype.forEach.call(heads,function(th,col){
    th.addEventListener('click',function(){
      var num=th.classList.contains('num'), up=!th.classList.contains('asc');
      Array.prototype.forEach.call(heads,function(h){h.classList.remove('asc','desc');});
      th.classList.add(up?'asc':'desc');
      var rows=Array.prototype.slice.call(body.rows);
      rows.sort(function(a,b){var x=key(a.cells[col],num),y=key(b.cells[col],num);
        return (x<y?-1:x>y?1:0)*(up?1:-1) || (+a.cells[0].textContent)-(+b.cells[0].textContent);});
      rows.forEach(function(r){body.appendChild(r);});
    });
  });
})();
