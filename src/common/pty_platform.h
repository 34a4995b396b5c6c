// Where the system declares openpty(3): the one place that tells the
// platforms apart for pseudo-terminals. FreeBSD links it from libutil.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#ifdef __FreeBSD__
#include <libutil.h>
#else
#include <pty.h>
#endif
