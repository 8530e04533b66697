// Must not compile: the updater rests on support alone, beside core.
#include "core/app_handle.hpp"
