#include "features/nodes/providers/nodes_page_connection.h"

// The interface has no code of its own; its meta-object is built with this file.
