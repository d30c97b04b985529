/* The Python interpreter of the board's build: Debian's libpython for i386
 * behind the interpreter's own entry point, so that the i386 module runs
 * its tests on this machine beside the machine's own python3, which an
 * installed python3:i386 would replace. */
#include <Python.h>

int main(int argc, char **argv) {
  return Py_BytesMain(argc, argv);
}
