// Must not compile: support sits below core.
#include "core/app_handle.hpp"
