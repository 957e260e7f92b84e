/*
 * Starts a program (the core guard, in the tests) as its own child under
 * conditions a test process cannot easily set up for itself, then waits
 * for it and exits with its status (128 + n when it died of signal n).
 * A test kills this launcher to make the guard an orphan.
 *
 *   guard_launcher [options] -- <program> [<argument> ...]
 *     --pid-file <file>      write the program's pid to <file>
 *     --ignore-sigchld       start the program with SIGCHLD ignored
 *     --nproc-zero           start it with no processes allowed, so that
 *                            it cannot fork; as user nobody when run as
 *                            root, whom the limit does not bind
 *     --new-pid-namespace    start it as PID 1 of a new PID namespace
 *     --under-namespace-init start it as a child of PID 1 of a new PID
 *                            namespace, so that its parent id is 1
 *
 * Exit status 125 means the requested set-up is not possible on this
 * machine (the reason is on standard error).
 */
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum { EXIT_UNSUPPORTED = 125 };

/* Waits for the child and turns its end into an exit status like a shell's. */
static int status_of_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("guard_launcher: waitpid");
      return 2;
    }
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

static void unsupported(const char *what) {
  fprintf(stderr, "guard_launcher: %s: %s\n", what, strerror(errno));
  _exit(EXIT_UNSUPPORTED);
}

int main(int argc, char **argv) {
  const char *pid_file = NULL;
  int ignore_sigchld = 0, nproc_zero = 0, new_pid_namespace = 0, under_init = 0;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (strcmp(argv[i], "--pid-file") == 0 && i + 1 < argc) {
      pid_file = argv[++i];
    } else if (strcmp(argv[i], "--ignore-sigchld") == 0) {
      ignore_sigchld = 1;
    } else if (strcmp(argv[i], "--nproc-zero") == 0) {
      nproc_zero = 1;
    } else if (strcmp(argv[i], "--new-pid-namespace") == 0) {
      new_pid_namespace = 1;
    } else if (strcmp(argv[i], "--under-namespace-init") == 0) {
      new_pid_namespace = 1;
      under_init = 1;
    } else {
      fprintf(stderr, "guard_launcher: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i + 1 >= argc) {
    fputs("guard_launcher: no program\n", stderr);
    return 2;
  }
  char **program = argv + i + 1;

  /* The next child becomes PID 1 of the new namespace. */
  if (new_pid_namespace && unshare(CLONE_NEWPID) != 0) {
    unsupported("unshare(CLONE_NEWPID)");
  }

  const pid_t pid = fork();
  if (pid < 0) {
    perror("guard_launcher: fork");
    return 2;
  }
  if (pid == 0) {
    if (under_init) {
      /* This process is PID 1 of the namespace; its child sees parent id 1.
       * Ending with the launcher ends the whole namespace, so a killed
       * launcher leaves nothing behind. */
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const pid_t inner = fork();
      if (inner < 0) {
        unsupported("fork inside the namespace");
      }
      if (inner > 0) {
        _exit(status_of_child(inner));
      }
    }
    if (ignore_sigchld) {
      signal(SIGCHLD, SIG_IGN);
    }
    int program_file = -1;
    if (nproc_zero && geteuid() == 0) {
      /* Root ignores the process limit, so drop to nobody first. The
       * program is opened before: nobody may not reach the folder it lies
       * in (a build inside root's home), and running it through the open
       * file needs no access to that folder, only to the file itself. */
      program_file = open(program[0], O_RDONLY | O_CLOEXEC);
      if (program_file < 0) {
        unsupported(program[0]);
      }
      if (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        unsupported("switch to nobody");
      }
    }
    if (nproc_zero) {
      /* Set after the switch, which keeps the exec itself allowed. */
      struct rlimit none = {0, 0};
      if (setrlimit(RLIMIT_NPROC, &none) != 0) {
        unsupported("setrlimit(RLIMIT_NPROC)");
      }
    }
    if (program_file >= 0) {
      fexecve(program_file, program, environ);
    } else {
      execv(program[0], program);
    }
    unsupported(program[0]);
  }

  if (pid_file) {
    FILE *file = fopen(pid_file, "w");
    if (file) {
      fprintf(file, "%ld\n", (long)pid);
      fclose(file);
    }
  }

  return status_of_child(pid);
}
