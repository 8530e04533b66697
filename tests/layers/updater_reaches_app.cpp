// Must not compile: the updater sits below app.
#include "app/dispatcher.hpp"
