// Must not compile: the commands sit below app.
#include "app/dispatcher.hpp"
