# Sourced by the hooks that run npm (not a hook itself: it is not executable).
# Debian's own nodejs comes without npm; install Debian's npm when it is missing.
ensure_npm() {
  command -v npm >/dev/null && return 0
  local sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  echo "prebuild: installing npm" >&2
  if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm >&2; then
    # The package lists may be missing or out of date on a fresh machine.
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm >&2
  fi
}
