// The start-up yardstick: a program that does nothing of its own but print cfgctl's usage text,
// linked to the same shared libraries as cfgctl (see CMakeLists.txt). cfgctl with no arguments
// minus this program is cfgctl's own start-up work.

#include <unistd.h>

int main() {
  static const char kUsage[] =
      "etcd:\n"
      "subcommand:\n"
      "    set-from-file  filename\n"
      "    set  key   value\n"
      "    get  [key]\n";
  (void)!::write(STDOUT_FILENO, kUsage, sizeof kUsage - 1);
  return 1;
}
