// The version of Lastquip: the door's, the tool's and the package's.
#pragma once

extern const char version[];  // "1.02"
