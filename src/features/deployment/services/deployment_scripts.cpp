/*
 * Supplies the shell programs that set up and maintain Xray on a server. They work together
 * through files there: the configuration, its lock file and the zarv-tls directory. The digest
 * that the snapshot text prints is what the apply text compares with before it replaces the
 * configuration, and the certificate that the TLS text publishes is the one the snapshot reads
 * back. On a fresh server the packages come first, then Xray, since key generation and the
 * configuration test both run its binary.
 */
#include "features/deployment/services/deployment_scripts.h"

namespace zarv::deployment_scripts {

// The four checks end with different statuses, 10 to 13, so a caller can tell them apart. Finding
// systemctl is not enough, because the command can be installed where systemd is not the running
// init, and the later restarts would then fail; the /run/systemd/system directory settles that. On
// success the uname line is the whole output.
QString preflight() {
  return QStringLiteral(R"SH(set -eu
if [ "$(id -u)" != 0 ]; then echo "SSH account must have root privileges"; exit 10; fi
if [ "$(uname -s)" != Linux ]; then echo "A Linux server is required"; exit 11; fi
if ! command -v systemctl >/dev/null 2>&1; then echo "A systemd Linux server is required"; exit 12; fi
if [ ! -d /run/systemd/system ]; then echo "systemd is not running"; exit 13; fi
uname -sm
)SH");
}

// The shared lock keeps an apply run, which takes the same lock exclusively, from replacing the
// configuration between the size check, the digest and the content. A missing configuration is
// answered before the lock file is opened, because its directory may not exist yet and set -e
// would end the script there. That answer is two lines long and has no end marker.
QString snapshot() {
  // The full answer has eight lines, and an empty mode, fingerprint or name still takes its line,
  // so positions stay fixed. The configuration test runs after the service check, so "invalid"
  // overrides "active". Names listed as "DNS:a.example, DNS:b.example" are split at the comma, the
  // first is kept and stripped to a.example, then sent as base64. The "|| true" endings let an
  // unreadable certificate give empty lines instead of ending the snapshot.
  return QStringLiteral(R"SH(set -eu
CONFIG=/usr/local/etc/xray/config.json
TLS_ROOT=/usr/local/etc/xray/zarv-tls
if [ ! -e "$CONFIG" ]; then printf 'ZARV_REMOTE_V1\nmissing\n'; exit 0; fi
exec 9>/usr/local/etc/xray/.zarv.lock
flock -s -w 30 9
size=$(wc -c < "$CONFIG")
if [ "$size" -gt 2097152 ]; then echo "Deployment configuration is too large"; exit 32; fi
XRAY=$(command -v xray 2>/dev/null || echo /usr/local/bin/xray)
state=inactive
if systemctl is-active --quiet xray; then state=active; fi
if ! "$XRAY" run -test -format json -config "$CONFIG" >/dev/null 2>&1; then state=invalid; fi
digest=$(sha256sum < "$CONFIG" | cut -d' ' -f1)
content=$(base64 -w0 < "$CONFIG")
mode=""
if [ -f "$TLS_ROOT/mode" ]; then
  recorded=$(cat "$TLS_ROOT/mode")
  case "$recorded" in selfsigned|acme|existing) mode=$recorded ;; esac
fi
fingerprint=""
name=""
if [ -e "$TLS_ROOT/current/cert.pem" ]; then
  fingerprint=$(openssl x509 -in "$TLS_ROOT/current/cert.pem" -noout -fingerprint -sha256 2>/dev/null | sed 's/^[^=]*=//' | tr -d ':' | tr 'A-F' 'a-f' || true)
  san=$(openssl x509 -in "$TLS_ROOT/current/cert.pem" -noout -ext subjectAltName 2>/dev/null | tail -n +2 | tr ',' '\n' | sed 's/^ *//' | grep -E '^(DNS:|IP Address:)' | head -n 1 || true)
  san=${san#DNS:}
  san=${san#IP Address:}
  if [ -n "$san" ]; then name=$(printf '%s' "$san" | base64 -w0); fi
fi
printf '%s\n' ZARV_REMOTE_V1 "$state" "$digest" "$content" "$mode" "$fingerprint" "$name" ZARV_REMOTE_END
)SH");
}

// Takes the new configuration on standard input and has Xray test it before the live file is
// touched. The digest is compared after the exclusive lock is held, so no other holder can change
// the file between the check and the replacement. A server without a configuration has the digest
// "missing", so a file that has appeared since also gives status 33. An unset or empty expected
// digest skips the comparison.
QString apply() {
  // The temporary file lies in the configuration's own directory so that mv is a plain rename and
  // a reader sees the old or the new text, not half of one. It is handed to the service's user
  // first, because mode 600 would otherwise lock Xray out. A metadata-only run leaves before the
  // restart, so connections go on. The two-second wait catches an Xray that starts and then exits;
  // the previous file then comes back, or the new one is removed if there was none.
  return QStringLiteral(R"SH(set -eu
umask 077
XRAY_DIR=/usr/local/etc/xray
CONFIG=$XRAY_DIR/config.json
mkdir -p "$XRAY_DIR"
exec 9>"$XRAY_DIR/.zarv.lock"
flock -x -w 30 9
if [ -e "$CONFIG" ]; then actual=$(sha256sum < "$CONFIG" | cut -d' ' -f1); else actual=missing; fi
if [ -n "${ZARV_EXPECTED_SHA256:-}" ] && [ "$actual" != "$ZARV_EXPECTED_SHA256" ]; then
  echo "Server configuration changed; test the connection and retry"
  exit 33
fi
new=$(mktemp "$XRAY_DIR/.zarv-XXXXXX")
previous=$(mktemp "$XRAY_DIR/.zarv-backup-XXXXXX")
trap 'rm -f "$new" "$previous"' EXIT
cat > "$new"
XRAY=$(command -v xray 2>/dev/null || echo /usr/local/bin/xray)
status=0
output=$("$XRAY" run -test -format json -config "$new" 2>&1) || status=$?
if [ "$status" != 0 ]; then printf '%s\n' "$output"; exit "$status"; fi
existed=0
if [ -e "$CONFIG" ]; then
  existed=1
  cp -p "$CONFIG" "$previous"
  if [ ! -e "$CONFIG.quab4-backup" ]; then cp -p "$CONFIG" "$CONFIG.quab4-backup"; fi
fi
owner=$(systemctl show -p User --value xray 2>/dev/null || true)
[ -n "$owner" ] || owner=root
group=$(systemctl show -p Group --value xray 2>/dev/null || true)
[ -n "$group" ] || group=$(id -gn -- "$owner")
chown -- "$owner:$group" "$new"
chmod 600 "$new"
mv -f -- "$new" "$CONFIG"
if [ "${ZARV_METADATA_ONLY:-}" = 1 ]; then echo metadata-updated; exit 0; fi
if systemctl enable --quiet xray && systemctl restart xray; then
  sleep 2
  if systemctl is-active --quiet xray; then echo active; exit 0; fi
fi
if [ "$existed" = 1 ]; then
  cp -p "$previous" "$CONFIG"
  systemctl restart xray || true
else
  rm -f "$CONFIG"
fi
echo "Xray failed to start; previous configuration restored"
exit 30
)SH");
}

// The first package manager found is used, and status 20 reports that there is none. Packages
// already present do not make the install fail, so the script can run again. The other texts need
// curl for the download, and bash and openssl for the certificates.
QString dependencies() {
  return QStringLiteral(R"SH(set -eu
export DEBIAN_FRONTEND=noninteractive
if command -v apt-get >/dev/null 2>&1; then
  apt-get update -y
  apt-get install -y bash curl ca-certificates unzip openssl
elif command -v dnf >/dev/null 2>&1; then
  dnf install -y bash curl ca-certificates unzip openssl
elif command -v yum >/dev/null 2>&1; then
  yum install -y bash curl ca-certificates unzip openssl
else
  echo "Supported package managers: apt-get, dnf, yum"
  exit 20
fi
)SH");
}

// The installer is a downloaded program run as root: it is kept in a file and
// runs only when its SHA-256 equals the pinned value shipped with this release.
QString installXray() {
  // The "=https" setting also covers redirects, so none can lead to plain HTTP, and -f turns an
  // HTTP error into a failure instead of saving its error page as the installer. A digest mismatch
  // ends with status 21 before anything runs. The closing version call makes the script fail when
  // no usable binary was installed.
  return QStringLiteral(R"SH(set -eu
installer=$(mktemp)
trap 'rm -f "$installer"' EXIT
curl -fsSL --proto '=https' --connect-timeout 20 --max-time 180 --retry 2 -o "$installer" -- "$ZARV_INSTALLER_URL"
actual=$(sha256sum < "$installer" | cut -d' ' -f1)
if [ "$actual" != "$ZARV_INSTALLER_SHA256" ]; then
  echo "Xray installer checksum mismatch (expected $ZARV_INSTALLER_SHA256, got $actual); nothing was installed"
  exit 21
fi
bash "$installer" install
XRAY=$(command -v xray 2>/dev/null || echo /usr/local/bin/xray)
"$XRAY" version
)SH");
}

// Each run prints a new key pair, private key included, and stores nothing on the server, so the
// caller must keep the output.
QString keys() {
  return QStringLiteral(R"SH(set -eu
XRAY=$(command -v xray 2>/dev/null || echo /usr/local/bin/xray)
"$XRAY" x25519
)SH");
}

// The mode picks a source pair, and check_pair tests its expiry, its name and that the key belongs
// to the certificate. Only then is the pair copied into a new certificate directory and the
// "current" link switched by a rename, so certificate and key change together and a refused pair
// leaves the published one in place. The script needs bash for pipefail, and its last line reports
// the published certificate's fingerprint.
QString tls() {
  // A self-signed pair lives in a directory named by the hash of its name, so a repeated run
  // reuses it and its fingerprint holds; a non-empty EXPECTED forbids making a new one. Uploads
  // arrive as two base64 lines, certificate before key, which keeps the key out of the argument
  // list, and are recorded as "existing". The renewal hook exits unless the mode is still acme,
  // and points "current" back if Xray does not restart. Its quoted heredoc leaves the variables to
  // be expanded when it runs.
  return QStringLiteral(R"SH(set -euo pipefail
export LC_ALL=C
umask 077
MODE=$1
NAME=$2
EMAIL=$3
CERT=$4
KEY=$5
EXPECTED=$6
ROOT=/usr/local/etc/xray/zarv-tls
ACME=/usr/local/etc/zarv-acme
refuse() { printf '%s\n' "$1" >&2; exit 31; }
mkdir -p "$ROOT"
chmod 755 "$ROOT"
WORK=$(mktemp -d "$ROOT/.work-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# The published pair is reached only through the "current" link; anything
# else at that path was put there by someone else and is never replaced.
if [ -e "$ROOT/current" ] && [ ! -L "$ROOT/current" ]; then
  refuse "Certificate files not managed by Zarv are in the way at $ROOT/current; move them before retrying"
fi
fingerprint() {
  openssl x509 -in "$1" -noout -fingerprint -sha256 | sed 's/^[^=]*=//' | tr -d ':' | tr 'A-F' 'a-f'
}
is_ip() {
  case "$NAME" in *:*) return 0 ;; esac
  printf '%s' "$NAME" | grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$'
}
check_pair() {
  openssl x509 -in "$1" -noout -checkend 0 >/dev/null 2>&1 || refuse "TLS certificate expired or invalid"
  local covered
  if is_ip; then
    covered=$(openssl x509 -in "$1" -noout -checkip "$NAME" 2>/dev/null || true)
    case "$covered" in *"does match certificate"*) ;; *) refuse "Certificate does not cover the server IP" ;; esac
  else
    covered=$(openssl x509 -in "$1" -noout -checkhost "$NAME" 2>/dev/null || true)
    case "$covered" in *"does match certificate"*) ;; *) refuse "Certificate does not cover the TLS hostname" ;; esac
  fi
  openssl x509 -in "$1" -noout -pubkey 2>/dev/null | openssl pkey -pubin -outform DER -out "$WORK/cert.pub" 2>/dev/null ||
    refuse "TLS certificate and key do not match"
  openssl pkey -in "$2" -passin pass: -pubout -outform DER -out "$WORK/key.pub" 2>/dev/null ||
    refuse "TLS certificate and key do not match"
  cmp -s "$WORK/cert.pub" "$WORK/key.pub" || refuse "TLS certificate and key do not match"
  rm -f "$WORK/cert.pub" "$WORK/key.pub"
}
open_port_80() {
  if command -v firewall-cmd >/dev/null 2>&1 && firewall-cmd --state >/dev/null 2>&1; then
    firewall-cmd --permanent --add-port=80/tcp >/dev/null
    firewall-cmd --reload >/dev/null
  elif command -v ufw >/dev/null 2>&1; then
    ufw allow 80/tcp >/dev/null
  fi
}
case "$MODE" in
selfsigned)
  SOURCE=$ROOT/selfsigned-$(printf '%s' "$NAME" | sha256sum | cut -d' ' -f1)
  if [ ! -f "$SOURCE/cert.pem" ] || [ ! -f "$SOURCE/key.pem" ]; then
    [ -z "$EXPECTED" ] || refuse "Saved self-signed certificate is missing; restore it from the server backup to keep existing links valid"
    [ ! -e "$SOURCE" ] && [ ! -L "$SOURCE" ] || refuse "Incomplete self-signed certificate directory; restore or remove it before retrying"
    if is_ip; then SAN="IP:$NAME"; else SAN="DNS:$NAME"; fi
    mkdir "$WORK/selfsigned"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -sha256 -days 3650 -nodes \
      -subj /CN=Zarv -addext "subjectAltName=$SAN" \
      -keyout "$WORK/selfsigned/key.pem" -out "$WORK/selfsigned/cert.pem" >/dev/null 2>&1
    mv -T -n -- "$WORK/selfsigned" "$SOURCE"
  fi
  PAIR_CERT=$SOURCE/cert.pem
  PAIR_KEY=$SOURCE/key.pem
  check_pair "$PAIR_CERT" "$PAIR_KEY"
  if [ -n "$EXPECTED" ] && [ "$EXPECTED" != "$(fingerprint "$PAIR_CERT")" ]; then
    refuse "Self-signed certificate fingerprint changed; restore the original certificate"
  fi
  ;;
acme)
  if ! command -v certbot >/dev/null 2>&1; then
    if command -v apt-get >/dev/null 2>&1; then
      DEBIAN_FRONTEND=noninteractive apt-get update -y >/dev/null
      DEBIAN_FRONTEND=noninteractive apt-get install -y certbot >/dev/null
    elif command -v dnf >/dev/null 2>&1; then
      dnf install -y certbot >/dev/null
    elif command -v yum >/dev/null 2>&1; then
      yum install -y certbot >/dev/null
    else
      refuse "Install certbot on this server before using ACME"
    fi
  fi
  mkdir -p "$ACME"
  chmod 700 "$ACME"
  open_port_80
  certbot certonly --non-interactive --agree-tos --email="$EMAIL" \
    --server=https://acme-v02.api.letsencrypt.org/directory \
    --config-dir="$ACME/config" --work-dir="$ACME/work" --logs-dir="$ACME/logs" \
    --standalone --preferred-challenges=http --cert-name=zarv --domains="$NAME" --keep-until-expiring >/dev/null 2>&1 ||
    refuse "ACME failed: point the domain DNS to this server and allow inbound TCP 80; port 80 must be free for issuance and renewal"
  PAIR_CERT=$ACME/config/live/zarv/fullchain.pem
  PAIR_KEY=$ACME/config/live/zarv/privkey.pem
  check_pair "$PAIR_CERT" "$PAIR_KEY"
  ;;
existing)
  PAIR_CERT=$CERT
  PAIR_KEY=$KEY
  check_pair "$PAIR_CERT" "$PAIR_KEY"
  ;;
upload)
  CERT_LINE=""
  KEY_LINE=""
  IFS= read -r CERT_LINE || true
  [ -n "$CERT_LINE" ] || refuse "Missing uploaded TLS certificate"
  IFS= read -r KEY_LINE || true
  [ -n "$KEY_LINE" ] || refuse "Missing uploaded TLS private key"
  printf '%s' "$CERT_LINE" | base64 -d > "$WORK/upload-cert.pem" 2>/dev/null || refuse "Invalid certificate upload"
  printf '%s' "$KEY_LINE" | base64 -d > "$WORK/upload-key.pem" 2>/dev/null || refuse "Invalid private key upload"
  unset CERT_LINE KEY_LINE
  PAIR_CERT=$WORK/upload-cert.pem
  PAIR_KEY=$WORK/upload-key.pem
  check_pair "$PAIR_CERT" "$PAIR_KEY"
  MODE=existing
  ;;
*)
  refuse "Unknown TLS certificate mode"
  ;;
esac
OWNER=$(systemctl show -p User --value xray 2>/dev/null || true)
[ -n "$OWNER" ] || OWNER=root
GROUP=$(systemctl show -p Group --value xray 2>/dev/null || true)
[ -n "$GROUP" ] || GROUP=$(id -gn -- "$OWNER")
GENERATION=$(mktemp -d "$ROOT/certificate-XXXXXX")
chmod 750 "$GENERATION"
chown -- "root:$GROUP" "$GENERATION"
cat -- "$PAIR_CERT" > "$GENERATION/cert.pem"
cat -- "$PAIR_KEY" > "$GENERATION/key.pem"
chmod 640 "$GENERATION/cert.pem" "$GENERATION/key.pem"
chown -- "root:$GROUP" "$GENERATION/cert.pem" "$GENERATION/key.pem"
ln -s -- "$GENERATION" "$WORK/current"
mv -T -f -- "$WORK/current" "$ROOT/current"
printf '%s\n' "$MODE" > "$ROOT/mode"
if [ "$MODE" = acme ]; then
  cat > "$ACME/deploy.sh" <<'HOOK'
#!/bin/bash
set -euo pipefail
umask 077
ROOT=/usr/local/etc/xray/zarv-tls
LIVE=/usr/local/etc/zarv-acme/config/live/zarv
[ "$(cat "$ROOT/mode" 2>/dev/null || true)" = acme ] || exit 0
openssl x509 -in "$LIVE/fullchain.pem" -noout -checkend 0 >/dev/null
if cmp -s "$LIVE/fullchain.pem" "$ROOT/current/cert.pem" && cmp -s "$LIVE/privkey.pem" "$ROOT/current/key.pem"; then exit 0; fi
OWNER=$(systemctl show -p User --value xray 2>/dev/null || true)
[ -n "$OWNER" ] || OWNER=root
GROUP=$(systemctl show -p Group --value xray 2>/dev/null || true)
[ -n "$GROUP" ] || GROUP=$(id -gn -- "$OWNER")
GENERATION=$(mktemp -d "$ROOT/certificate-XXXXXX")
chmod 750 "$GENERATION"
chown -- "root:$GROUP" "$GENERATION"
cat -- "$LIVE/fullchain.pem" > "$GENERATION/cert.pem"
cat -- "$LIVE/privkey.pem" > "$GENERATION/key.pem"
chmod 640 "$GENERATION/cert.pem" "$GENERATION/key.pem"
chown -- "root:$GROUP" "$GENERATION/cert.pem" "$GENERATION/key.pem"
openssl x509 -in "$GENERATION/cert.pem" -noout -pubkey | openssl pkey -pubin -outform DER -out "$GENERATION/cert.pub"
openssl pkey -in "$GENERATION/key.pem" -passin pass: -pubout -outform DER -out "$GENERATION/key.pub"
cmp -s "$GENERATION/cert.pub" "$GENERATION/key.pub"
rm -f "$GENERATION/cert.pub" "$GENERATION/key.pub"
PREVIOUS=$(readlink "$ROOT/current")
ln -s -- "$GENERATION" "$ROOT/.current-new"
mv -T -f -- "$ROOT/.current-new" "$ROOT/current"
XRAY=$(command -v xray 2>/dev/null || echo /usr/local/bin/xray)
if "$XRAY" run -test -format json -config /usr/local/etc/xray/config.json >/dev/null 2>&1 && systemctl restart xray; then
  sleep 2
  if systemctl is-active --quiet xray; then exit 0; fi
fi
ln -s -- "$PREVIOUS" "$ROOT/.current-old"
mv -T -f -- "$ROOT/.current-old" "$ROOT/current"
systemctl restart xray || true
echo "Certificate renewal deployment failed; previous certificate restored" >&2
exit 32
HOOK
  chmod 700 "$ACME/deploy.sh"
  cat > /etc/systemd/system/zarv-acme-renew.service <<UNIT
[Unit]
Description=Zarv TLS certificate renewal
After=network-online.target
Wants=network-online.target

[Service]
Type=oneshot
ExecStart=/bin/sh -c 'certbot renew --non-interactive --config-dir $ACME/config --work-dir $ACME/work --logs-dir $ACME/logs && $ACME/deploy.sh'
UNIT
  cat > /etc/systemd/system/zarv-acme-renew.timer <<'UNIT'
[Unit]
Description=Check Zarv TLS certificate renewal twice daily

[Timer]
OnCalendar=*-*-* 00,12:00:00
RandomizedDelaySec=3600
Persistent=true

[Install]
WantedBy=timers.target
UNIT
  systemctl daemon-reload
  systemctl enable --now zarv-acme-renew.timer >/dev/null 2>&1
elif [ -e /etc/systemd/system/zarv-acme-renew.timer ]; then
  systemctl disable --now zarv-acme-renew.timer >/dev/null 2>&1 || true
fi
echo "ZARV_TLS_SHA256=$(fingerprint "$ROOT/current/cert.pem")"
)SH");
}

} // namespace zarv::deployment_scripts
