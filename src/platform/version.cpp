// The one place the version is written; the package's build reads it here.
#include "platform/version.h"

const char version[] = "1.02";
