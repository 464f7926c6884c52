// Start-up choices of the player: the one process-wide instance.
#include "app/settings.h"

Settings settings;
