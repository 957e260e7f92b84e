#include "features/updates/widgets/update_dialog.h"
