#include "features/updates/widgets/update_tab.h"
