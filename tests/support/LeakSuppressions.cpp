// Leaks inside system libraries that the Qt tests load (font configuration caches kept until
// exit); none of them is ours. The leak checker asks for this list at start; builds without the
// sanitizers never call it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libdbus-1.so\n";
}
