#!/usr/bin/env bash
# control_service_test.sh BINARY: the program's commands and its one-instance guard on a private
# session bus.
set -euo pipefail
here=$(dirname "$0")
source "$here/../../tests/session/common.sh"
source "$here/../../tests/session/desktop.sh"
session_begin
start_session_bus
"$1"
