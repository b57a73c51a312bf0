// Registration of the static packages.

#include "static_packages.h"

#include <tcl.h>

#include "cv4tcl.h"
#include "digest_command.h"
#include "fs_command.h"
#include "ovrinpath.h"
#include "payload_rules.h"
#include "rechan.h"
#include "tk_package.h"
#include "vfs_package.h"
#include "zlib_command.h"
#include "zstd_command.h"

void OvrinRegisterStaticPackages() {
  Tcl_StaticPackage(nullptr, "Cv4tcl", Cv4tcl_Init, nullptr);
  Tcl_StaticPackage(nullptr, "Ovrindigest", Ovrindigest_Init, nullptr);
  Tcl_StaticPackage(nullptr, "Ovrinfs", Ovrinfs_Init, nullptr);
  Tcl_StaticPackage(nullptr, "ovrinpath", Ovrinpath_Init, nullptr);
  Tcl_StaticPackage(nullptr, "Ovrinpayload", Ovrinpayload_Init, nullptr);
  Tcl_StaticPackage(nullptr, "Ovrintk", Ovrintk_Init, nullptr);
  Tcl_StaticPackage(nullptr, "rechan", Rechan_Init, nullptr);
  Tcl_StaticPackage(nullptr, "vfs", OvrinVfs_Init, nullptr);
  Tcl_StaticPackage(nullptr, "zlib", Zlib_Init, nullptr);
  Tcl_StaticPackage(nullptr, "zstd", Zstd_Init, nullptr);
}
