// The static packages every ovrin executable offers to `load {} name`.

#pragma once

// Registers, for every interpreter of the process and without initialisers
// for safe interpreters, in this order: "Cv4tcl", "Ovrindigest", "Ovrinfs",
// "ovrinpath", "Ovrinpayload", "Ovrintk" (Tk from a payload's bytes,
// tk_package.h), "rechan", "vfs", "zlib", "zstd".  None is loaded into any
// interpreter here.
void OvrinRegisterStaticPackages();
