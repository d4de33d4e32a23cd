// The system libfdt (libfdt-dev) in the table of fdt_api.h.
#include <libfdt.h>
#include "lib/fdt/test/fdt_api.h"

const FdtApi LIBFDT_API = FDT_API_TABLE("libfdt");
