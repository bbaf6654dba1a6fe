#include "app/entry.h"

namespace valmorine {

int run_process(HINSTANCE, int) { return 1; }

}  // namespace valmorine
