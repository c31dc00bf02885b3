#include "files/send.hpp"
