// Must not compile: core sits below the commands.
#include "commands/commands.hpp"
