/*
 * zarv-core-guard: runs exactly one child program and ties its life to
 * two things, a stop request sent to the guard and the life of the
 * process that started the guard.
 *
 *   zarv-core-guard <program> [<argument> ...]
 *
 * Zarv Desktop starts the proxy core and the sharing cores through this
 * program so that a crash or a hard kill of the desktop never leaves a
 * core running: the guard notices that its parent has changed and ends
 * the child within about a second.
 *
 * The guard writes nothing of its own; the child inherits environment,
 * working directory, file descriptors and signal mask unchanged, because
 * the desktop reads the core's log from them and feeds the sharing core
 * its configuration through standard input.
 *
 * Exit status: 64 no program named, 70 no real parent at start,
 * 71 fork or wait failed, otherwise the child's exit status or 128 plus
 * the number of the signal that ended it (sysexits values for the first
 * three).
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum {
  EXIT_USAGE = 64,   /* EX_USAGE */
  EXIT_SOFTWARE = 70, /* EX_SOFTWARE */
  EXIT_OSERR = 71,   /* EX_OSERR */
  EXIT_CANNOT_EXEC = 127,
};

/* How long a child may take to end after SIGTERM before it gets SIGKILL. */
static const long long KILL_GRACE_MS = 1000;
/* One pass of the loop: child, stop flag and parent are all polled at this pace. */
static const long POLL_INTERVAL_NS = 50L * 1000L * 1000L;

/* Shared with the signal handler; a value of 0 or below is never signalled. */
static volatile sig_atomic_t child_pid = -1;
/* 0 = no stop requested, else the number of the last stop signal. */
static volatile sig_atomic_t stopping = 0;

static void stop_core(int signal) {
  /* kill() may set errno; the main loop inspects errno right after waitpid. */
  const int saved_errno = errno;
  stopping = signal;
  if (child_pid > 0) {
    kill((pid_t)child_pid, SIGTERM);
  }
  errno = saved_errno;
}

static long long monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000LL + now.tv_nsec / 1000000L;
}

static void set_stop_handlers(void (*handler)(int), int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGHUP, &action, NULL);
}

/* The core-dump flag (bit 7) is deliberately not part of the result. */
static int exit_status_of(int status) {
  const int signal_number = status & 0x7f;
  if (signal_number != 0) {
    return 128 + signal_number;
  }
  return (status >> 8) & 0xff;
}

static void sleep_one_pass(void) {
  struct timespec pause_for = {0, POLL_INTERVAL_NS};
  /* An interrupting stop signal only makes this pass shorter. */
  nanosleep(&pause_for, NULL);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    return EXIT_USAGE;
  }

  /* A parent id of 0 or 1 means there is no parent whose death we could
   * notice (started by init, from outside our PID namespace, or already
   * orphaned), so the guard could never do its job. */
  const pid_t starting_parent = getppid();
  if (starting_parent < 2) {
    return EXIT_SOFTWARE;
  }

  set_stop_handlers(stop_core, SA_RESTART);

  const pid_t pid = fork();
  if (pid < 0) {
    return EXIT_OSERR;
  }
  if (pid == 0) {
    set_stop_handlers(SIG_DFL, 0);
    /* The program path is used as given: no PATH search, argv[0] unchanged. */
    execv(argv[1], argv + 1);
    perror("Cannot start Zarv core");
    _exit(EXIT_CANNOT_EXEC);
  }

  child_pid = pid;

  int status = 0;
  pid_t waited = waitpid(pid, &status, WNOHANG);
  int wait_error = waited < 0 ? errno : 0;
  if (waited == pid) {
    return exit_status_of(status);
  }

  long long kill_deadline = 0;
  for (;;) {
    if (waited < 0 && wait_error != EINTR) {
      /* Something is badly wrong with our view of the child; leave it be. */
      return EXIT_OSERR;
    }

    int must_stop = stopping != 0;
    if (!must_stop) {
      /* Reparenting means whoever started us is gone. */
      must_stop = getppid() != starting_parent;
    }

    if (must_stop && kill_deadline == 0) {
      kill(pid, SIGTERM);
      kill_deadline = monotonic_ms() + KILL_GRACE_MS;
    }
    if (kill_deadline != 0 && monotonic_ms() >= kill_deadline) {
      kill(pid, SIGKILL);
    }

    sleep_one_pass();

    waited = waitpid(pid, &status, WNOHANG);
    wait_error = waited < 0 ? errno : 0;
    if (waited == pid) {
      break;
    }
  }

  return exit_status_of(status);
}
