// runtime/banner.h: the product texts printed in headers, help and signal reports.
// They are printed byte for byte (the é is UTF-8, the doubled dot is intended).
#ifndef ONDRIX_RUNTIME_BANNER_H
#define ONDRIX_RUNTIME_BANNER_H

#define ZQ_PRODUCT "Velmora"
#define ZQ_BANNER "Velmora 2.1-rc8 - f\xc3\xa9vr.. 13, 2014"
// The release date alone, as the help text prints it after the banner.
#define ZQ_RELEASE_DATE "f\xc3\xa9vr.. 13, 2014"
// Default installation directory searched for input files.
#define ZQ_INSTALL_DIR "/usr/local/lib/velmora-2.1-rc8/"
// Written on the "URL:" line of every run description.
#define ZQ_PROJECT_URL "https://kolvane.org/"

#endif
