/*
 * A child for the core guard's tests: something that exits with a chosen
 * status, dies of a signal, reports what it inherited, or waits to be
 * stopped while logging the stop signals it receives.
 *
 *   guard_child exit <n>
 *   guard_child segv                 die of SIGSEGV without a core file
 *   guard_child segv-core <dir>      die of SIGSEGV, core file allowed in <dir>
 *   guard_child report <file>        write argv, cwd, environment and blocked
 *                                    signals to <file>; copy stdin to stdout;
 *                                    one line to stderr and one to fd 3
 *   guard_child serve <ready> <log> <exit|keep|default>
 *       on SIGTERM: log "TERM" and exit 0 / log it and keep running /
 *       default action; then write "<pid> <ppid>" to <ready> and wait.
 *       Gives up by itself after 60 s so a broken test leaves nothing behind.
 */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static const char *g_log_path;
static int g_exit_on_term;

static void write_all(int fd, const char *text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written <= 0) {
      return;
    }
    text += written;
    length -= (size_t)written;
  }
}

static void on_term(int signal) {
  (void)signal;
  const int fd = open(g_log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    write_all(fd, "TERM\n", 5);
    close(fd);
  }
  if (g_exit_on_term) {
    _exit(0);
  }
}

static void die_of_segv(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(SIGSEGV, &action, NULL);
  raise(SIGSEGV);
  _exit(99);
}

/* Writes the file under a temporary name first so a reader never sees half of it. */
static int write_file_atomically(const char *path, const char *text) {
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.tmp", path);
  FILE *file = fopen(temp, "w");
  if (!file) {
    return -1;
  }
  fputs(text, file);
  if (fclose(file) != 0) {
    return -1;
  }
  return rename(temp, path);
}

static int report(int argc, char **argv, const char *path) {
  FILE *out = fopen(path, "w");
  if (!out) {
    return 90;
  }
  /* NUL-separated records: "argv", each argument, "cwd", the directory,
   * "env", each entry, "sigblk", the blocked-signal mask in hex. */
  fputs("argv", out);
  fputc('\0', out);
  for (int i = 0; i < argc; ++i) {
    fputs(argv[i], out);
    fputc('\0', out);
  }
  char cwd[4096];
  fputs("cwd", out);
  fputc('\0', out);
  fputs(getcwd(cwd, sizeof cwd) ? cwd : "?", out);
  fputc('\0', out);
  fputs("env", out);
  fputc('\0', out);
  for (char **entry = environ; *entry; ++entry) {
    fputs(*entry, out);
    fputc('\0', out);
  }
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, NULL, &blocked);
  unsigned long long mask = 0;
  for (int sig = 1; sig < 64; ++sig) {
    if (sigismember(&blocked, sig) == 1) {
      mask |= 1ULL << (sig - 1);
    }
  }
  fprintf(out, "sigblk%c%llx%c", '\0', mask, '\0');
  if (fclose(out) != 0) {
    return 91;
  }

  char buffer[4096];
  ssize_t got;
  while ((got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
    write_all(STDOUT_FILENO, buffer, (size_t)got);
  }
  write_all(STDERR_FILENO, "child stderr\n", 13);
  if (fcntl(3, F_GETFD) != -1) {
    write_all(3, "child fd3\n", 10);
  }
  return 0;
}

static int serve(const char *ready_path, const char *log_path, const char *on_term_mode) {
  g_log_path = log_path;
  if (strcmp(on_term_mode, "default") != 0) {
    g_exit_on_term = strcmp(on_term_mode, "exit") == 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_term;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
  }
  char text[64];
  snprintf(text, sizeof text, "%ld %ld\n", (long)getpid(), (long)getppid());
  if (write_file_atomically(ready_path, text) != 0) {
    return 92;
  }
  for (int i = 0; i < 600; ++i) {
    struct timespec pause_for = {0, 100L * 1000L * 1000L};
    nanosleep(&pause_for, NULL);
  }
  return 93;
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "exit") == 0) {
    return atoi(argv[2]);
  }
  if (argc >= 2 && strcmp(argv[1], "segv") == 0) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    die_of_segv();
  }
  if (argc >= 3 && strcmp(argv[1], "segv-core") == 0) {
    /* Allow a core dump so the wait status carries the core-dump flag. */
    struct rlimit limit;
    if (chdir(argv[2]) == 0 && getrlimit(RLIMIT_CORE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_CORE, &limit);
    }
    die_of_segv();
  }
  if (argc >= 3 && strcmp(argv[1], "report") == 0) {
    return report(argc, argv, argv[2]);
  }
  if (argc >= 5 && strcmp(argv[1], "serve") == 0) {
    return serve(argv[2], argv[3], argv[4]);
  }
  fputs("guard_child: unknown mode\n", stderr);
  return 94;
}
