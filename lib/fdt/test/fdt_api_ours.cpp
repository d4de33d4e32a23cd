// This library in the table of fdt_api.h.
#include "lib/fdt/libfdt.h"
#include "lib/fdt/test/fdt_api.h"

const FdtApi OURS_API = FDT_API_TABLE("ours");
