// Entry point of the ovrin runtime.

#include <tcl.h>

#include "app_init.h"

int main(int argc, char** argv) {
  // Tcl_Main ends the process itself; the return is never reached.
  Tcl_Main(argc, argv, Ovrin_AppInit);
  return 0;
}
