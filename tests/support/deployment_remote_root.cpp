/*
 * Builds a temporary folder tree that plays a server, fills its bin folder with bash stubs and
 * runs command texts against it. The state folder links the two sides: the setters write small
 * files there, and the stubs look at them on each call to choose their output and exit status.
 * run() moves certain absolute paths in the text under the root and puts bin first on PATH;
 * calls() decodes what the stubs logged. Setters act on the next stub call, so they belong before
 * run().
 */
#include "support/deployment_remote_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace zarv::test {

namespace {

// Records "name arg..." as one line, each argument base64-encoded behind "=",
// so any argument (newlines and quotes included) reads back exactly. The line
// goes out in one write: stubs on both sides of a pipe record at once.
const char *kRecorder = R"SH(#!/bin/bash
line=$(basename "$0")
for arg in "$@"; do line="$line =$(printf '%s' "$arg" | base64 -w0)"; done
printf '%s\n' "$line" >> "$ZARV_STUB_STATE/calls.log"
)SH";

// The last command of the chosen branch gives the exit status, so is-active succeeds exactly when
// the active file exists. For show, the third argument picks the file: "show -p User" prints
// unit-User, or nothing with status 0 when that file is missing.
const char *kSystemctl = R"SH(
case "$1" in
is-active) [ -e "$ZARV_STUB_STATE/active" ] ;;
show) cat "$ZARV_STUB_STATE/unit-$3" 2>/dev/null || true ;;
enable|restart) [ ! -e "$ZARV_STUB_STATE/restart-fails" ] ;;
*) exit 0 ;;
esac
)SH";

// A state file, when present, replaces the built-in version or key output. The run branch exits
// with 23 only under its flag; otherwise the if leaves status 0.
const char *kXray = R"SH(
case "$1" in
run) if [ -e "$ZARV_STUB_STATE/xray-test-fails" ]; then echo "Failed to start: invalid configuration"; exit 23; fi ;;
version) if [ -e "$ZARV_STUB_STATE/version" ]; then cat "$ZARV_STUB_STATE/version"; else echo "Xray 26.3.27 (Xray, Penetrates Everything.) Custom (go1.24 linux/amd64)"; fi ;;
x25519) if [ -e "$ZARV_STUB_STATE/x25519" ]; then cat "$ZARV_STUB_STATE/x25519"; else printf 'PrivateKey: aGVsbG8\nPassword: d29ybGQ\n'; fi ;;
esac
)SH";

// Answers 0 for -u, so a script's check for root passes whichever account runs the tests.
const char *kId = R"SH(
case "$1" in
-u) echo 0 ;;
-gn) echo zarvgroup ;;
*) echo "uid=0(root) gid=0(root)" ;;
esac
)SH";

// The recorder has logged the arguments before this loop shifts them away. The word after -o names
// the target and the URL plays no part. With no installer file in the state folder cat fails, and
// the stub with it.
const char *kCurl = R"SH(
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = -o ]; then out=$2; shift; fi
  shift
done
cat "$ZARV_STUB_STATE/installer" > "$out"
)SH";

const char *kCertbot = R"SH(
[ ! -e "$ZARV_STUB_STATE/certbot-fails" ]
)SH";

// The execute bit matters: bash passes over a file it may not execute and would take a real
// command of that name further along PATH.
void writeExecutable(const QString &path, const QByteArray &content) {
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(content);
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
}

} // namespace

DeploymentRemoteRoot::DeploymentRemoteRoot(bool stubOpenssl) {
  QDir root(m_dir.path());
  for (const char *folder : {"bin", "state", "usr/local/etc", "usr/local/bin", "etc/systemd/system",
                             "run/systemd/system"}) {
    root.mkpath(QString::fromLatin1(folder));
  }
  const QString bin = root.filePath(QStringLiteral("bin"));
  const QByteArray recorder(kRecorder);
  // The recorder goes first in each stub because it holds the #! line, and so that a call is
  // logged even when the body then fails.
  writeExecutable(bin + QStringLiteral("/systemctl"), recorder + kSystemctl);
  writeExecutable(bin + QStringLiteral("/xray"), recorder + kXray);
  writeExecutable(bin + QStringLiteral("/id"), recorder + kId);
  writeExecutable(bin + QStringLiteral("/curl"), recorder + kCurl);
  writeExecutable(bin + QStringLiteral("/certbot"), recorder + kCertbot);
  // With no body after the recorder, these log the call, print nothing and succeed.
  for (const char *name : {"chown", "sleep", "firewall-cmd", "ufw", "apt-get"}) {
    writeExecutable(bin + QLatin1Char('/') + QLatin1String(name), recorder);
  }
  if (stubOpenssl) {
    // Reading a key from a pipe, the real program drains it; a stub that quit
    // early would kill the writer with SIGPIPE and fail the pipeline.
    writeExecutable(bin + QStringLiteral("/openssl"),
                    recorder + "case \" $* \" in *\" -pubin \"*) cat >/dev/null ;; esac\n"
                               "echo \"does match certificate\"\n");
  }
  QFile(root.filePath(QStringLiteral("state/calls.log"))).open(QIODevice::WriteOnly);
}

// Plain joining, so serverPath must begin with a slash.
QString DeploymentRemoteRoot::path(const QString &serverPath) const { return m_dir.path() + serverPath; }

void DeploymentRemoteRoot::writeFile(const QString &serverPath, const QByteArray &content) const {
  const QString target = path(serverPath);
  QDir().mkpath(QFileInfo(target).path());
  QFile file(target);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(content);
}

// A missing file and an empty one both give an empty array; exists() tells them apart.
QByteArray DeploymentRemoteRoot::readFile(const QString &serverPath) const {
  QFile file(path(serverPath));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool DeploymentRemoteRoot::exists(const QString &serverPath) const {
  // QFileInfo::exists() follows a link and is false when its target is missing, so the second test
  // is what counts a dangling link as present.
  return QFileInfo::exists(path(serverPath)) || QFileInfo(path(serverPath)).isSymLink();
}

// Only the presence of the file counts, as the stubs test it with -e; its content stays empty.
void DeploymentRemoteRoot::flag(const QString &name, bool on) const {
  const QString file = m_dir.filePath(QStringLiteral("state/") + name);
  if (on) {
    QFile(file).open(QIODevice::WriteOnly);
  } else {
    QFile::remove(file);
  }
}

void DeploymentRemoteRoot::setServiceActive(bool active) { flag(QStringLiteral("active"), active); }
void DeploymentRemoteRoot::setRestartFails(bool fails) { flag(QStringLiteral("restart-fails"), fails); }
void DeploymentRemoteRoot::setXrayTestFails(bool fails) { flag(QStringLiteral("xray-test-fails"), fails); }
void DeploymentRemoteRoot::setCertbotFails(bool fails) { flag(QStringLiteral("certbot-fails"), fails); }

void DeploymentRemoteRoot::setUnitUser(const QString &user) {
  QFile file(m_dir.filePath(QStringLiteral("state/unit-User")));
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(user.toUtf8());
}

void DeploymentRemoteRoot::setState(const QString &name, const QByteArray &content) const {
  QFile file(m_dir.filePath(QStringLiteral("state/") + name));
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(content);
}

// arg() with two values fills both places in one pass, so a "%2" inside the private key would stay
// as it is.
void DeploymentRemoteRoot::setKeyPair(const QString &privateKey, const QString &publicKey) {
  setState(QStringLiteral("x25519"),
           QStringLiteral("PrivateKey: %1\nPassword: %2\nHash32: ignored\n").arg(privateKey, publicKey).toUtf8());
}

void DeploymentRemoteRoot::setXrayVersion(const QString &line) { setState(QStringLiteral("version"), line.toUtf8() + '\n'); }

void DeploymentRemoteRoot::setInstaller(const QByteArray &script) {
  QFile file(m_dir.filePath(QStringLiteral("state/installer")));
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(script);
}

RemoteRun DeploymentRemoteRoot::run(const QString &command, const QByteArray &input) const {
  QString text = command;
  // Only these spellings are moved under the root; other absolute paths in the text reach the real
  // file system. The two systemd patterns begin with a space, so they match only a path that
  // follows one, and the space is put back.
  text.replace(QStringLiteral("/usr/local/etc/"), m_dir.path() + QStringLiteral("/usr/local/etc/"));
  text.replace(QStringLiteral("/usr/local/bin/xray"), m_dir.path() + QStringLiteral("/usr/local/bin/xray"));
  text.replace(QStringLiteral(" /etc/systemd/"), QLatin1Char(' ') + m_dir.path() + QStringLiteral("/etc/systemd/"));
  text.replace(QStringLiteral(" /run/systemd/"), QLatin1Char(' ') + m_dir.path() + QStringLiteral("/run/systemd/"));

  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("PATH"), m_dir.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
  environment.insert(QStringLiteral("ZARV_STUB_STATE"), m_dir.filePath(QStringLiteral("state")));
  environment.insert(QStringLiteral("TMPDIR"), m_dir.path());
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(m_dir.path());
  process.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), text});
  process.waitForStarted();
  process.write(input);
  // Ends the script's standard input once the data is written; a command that reads to the end of
  // input would otherwise wait on.
  process.closeWriteChannel();
  process.waitForFinished(120000);
  RemoteRun result;
  // A shell killed by a signal has no exit code of its own and is reported as -1.
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = QString::fromUtf8(process.readAllStandardOutput());
  result.err = QString::fromUtf8(process.readAllStandardError());
  return result;
}

QList<QStringList> DeploymentRemoteRoot::calls() const {
  QFile file(m_dir.filePath(QStringLiteral("state/calls.log")));
  QList<QStringList> result;
  if (!file.open(QIODevice::ReadOnly)) {
    return result;
  }
  for (const QByteArray &line : file.readAll().split('\n')) {
    if (line.isEmpty()) {
      continue;
    }
    QStringList call;
    const QList<QByteArray> parts = line.split(' ');
    call << QString::fromUtf8(parts.first());
    for (qsizetype i = 1; i < parts.size(); ++i) {
      // mid(1) drops the "=" mark: "systemctl =aXMtYWN0aXZl" becomes systemctl, is-active. An
      // empty argument was logged as a bare "=" and comes back as an empty string.
      call << QString::fromUtf8(QByteArray::fromBase64(parts[i].mid(1)));
    }
    result << call;
  }
  return result;
}

QList<QStringList> DeploymentRemoteRoot::callsOf(const QString &name) const {
  QList<QStringList> result;
  for (const auto &call : calls()) {
    if (call.first() == name) {
      result << call;
    }
  }
  return result;
}

} // namespace zarv::test
