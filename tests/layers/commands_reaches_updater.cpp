// Must not compile: the commands sit beside the updater, not above it.
#include "updater/updater.hpp"
