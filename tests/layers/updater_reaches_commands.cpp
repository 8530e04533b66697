// Must not compile: the updater sits beside the commands, not above them.
#include "commands/commands.hpp"
