// Do-nothing stand-ins for functions declared in ops.h whose source files are
// not delivered yet. Each block belongs to the file named in its heading;
// the engineer delivering that file deletes exactly that block.
#include "ops.h"

