# Verify, repair and uninstall of an installed target, driven by its
# manifest (tools/manifest.tcl).
namespace eval ovrinLifecycle {}
