// Must not compile: the commands sit below the updater.
#include "updater/updater.hpp"
