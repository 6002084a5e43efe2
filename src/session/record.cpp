// Storage for the session record: zero when the program starts, as its
// users expect.
#include "session/record.h"

OD_CONTROL od_control;
