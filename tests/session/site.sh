# The chat's site for tests: tests/pages served over HTTPS on the loopback interface, reached as
# https://chatgpt.com:PORT/… (and chat.openai.com, claude.ai). Source after common.sh.
#
#   start_chat_site               # sets CHAT_SITE_PORT and CHAT_SITE_CA
#   chat_site_url chat.html       # https://chatgpt.com:PORT/chat.html
#   trust_chat_site_ca NSSDB      # lets a browser profile trust the site's certificate
#
# Nothing leaves the machine: the browsers map the chat's host names to 127.0.0.1
# (start_chromium --site, start_firefox), and the certificate comes from a test authority made
# for the session, trusted only by the session's own browser profiles. The sites are on the
# browsers' HSTS preload lists, so plain HTTP would not do.
# Sourced, so it sets no shell options: each caller chooses its own (set -euo pipefail or -u).

CHAT_SITE_HOSTS="chatgpt.com chat.openai.com claude.ai"

start_chat_site() {
  session_need openssl python3 certutil
  local dir="$SESSION_DIR/site" root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mkdir -p "$dir"
  local san
  san=$(printf 'DNS:%s,' $CHAT_SITE_HOSTS)
  {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tavimor test authority" \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" &&
      openssl req -newkey rsa:2048 -nodes -subj "/CN=chatgpt.com" -keyout "$dir/site.key" -out "$dir/site.csr" &&
      printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "${san%,}" >"$dir/site.ext" &&
      openssl x509 -req -days 2 -in "$dir/site.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
        -extfile "$dir/site.ext" -out "$dir/site.pem"
  } >"$dir/openssl.log" 2>&1 || session_skip "openssl could not make the test certificate (see $dir/openssl.log)"
  : > "$dir/port"
  python3 "$root/tests/support/chat_site.py" "$root/tests/pages" "$dir/site.pem" "$dir/site.key" \
    >"$dir/port" 2>"$dir/server.log" &
  session_track $! chat-site
  wait_for 10 test -s "$dir/port" || session_skip "the test site did not start (see $dir/server.log)"
  CHAT_SITE_PORT=$(head -n1 "$dir/port")
  CHAT_SITE_CA=$dir/ca.pem
  export CHAT_SITE_PORT CHAT_SITE_CA
}

# chat_site_url PAGE [HOST]
chat_site_url() {
  echo "https://${2:-chatgpt.com}:$CHAT_SITE_PORT/$1"
}

# trust_chat_site_ca NSSDB: an NSS certificate database (a Firefox profile, Chromium's
# $HOME/.pki/nssdb), created if missing.
trust_chat_site_ca() {
  mkdir -p "$1"
  [ -e "$1/cert9.db" ] || certutil -N -d "sql:$1" --empty-password
  certutil -A -d "sql:$1" -n "Tavimor test authority" -t "C,," -i "$CHAT_SITE_CA"
}
