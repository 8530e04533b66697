// Must not compile: app sits below the shell.
#include "shell/window.hpp"
