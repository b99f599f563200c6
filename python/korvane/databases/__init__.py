"""korvane.databases: korvane-databases, a standard structure set downloaded and built into
a korvane library.

  sources       the sets (StructureSet) and the URL of every file they download; --list
  command_line  the help text and the options (Settings)
  messages      the progress lines and refusals on standard error
  children      the tools' process groups: run, ended with this program, ended after a kill
  downloads     curl: mirror, timeouts, retries, resuming FILE.part, a refused resume (416)
  checks        what a downloaded file must be (sha256, its kind's form, UTF-8)
  archives      the unpacking limits against decompression bombs; unpacking once, whole
  lock          DIR.download's lock: one run at a time downloads there
  scope         a SCOPe set: domain files, classification, fold/superfamily/family names
  pdb           a PDB set: clusters, representatives' entries, their chains, seqres
  build         build_library.py found and run into DIR (Installation)
  version_file  the library's TPLlib/VERSION text
  main          main(): the run from downloads to the build, its messages and exit statuses
"""
