#!/usr/bin/env bash
# setup_scripts_test.sh SOURCE_DIR
# What the set-up scripts install on a fresh machine, with every program that
# installs or builds replaced by a stand-in that writes what it was asked to do
# into calls.log.
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A tree with the real scripts and a PATH that holds only the tools they use,
# so neither the machine's npm nor its apt-get can be reached.
fresh_tree() {
  rm -rf "$work/tree" "$work/bin" "$work/calls.log"
  mkdir -p "$work/tree/scripts" "$work/tree/frontend/src" "$work/tree/tests/integration/mcp/npm" \
    "$work/tree/build/release/src" "$work/bin"
  cp -r "$src/scripts/." "$work/tree/scripts/"
  cp "$src/tests/integration/mcp/npm/package-lock.json" "$work/tree/tests/integration/mcp/npm/"
  touch "$work/tree/frontend/"{index.html,vite.config.js,package.json,package-lock.json}
  for tool in bash sh env dirname cat cut find touch mkdir chmod sha256sum id grep sed sort rm ls ln nproc head; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
  done
  local log="$work/calls.log"
  : >"$log"
  stand_in() {
    printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
  }
  # npm appears when apt-get installs it; each call says where it ran.
  stand_in apt-get "echo \"apt-get \$*\" >>'$log'
case \" \$* \" in *' install '*' npm '*|*' install '*' npm') ;; *) exit 0 ;; esac
printf '#!/bin/sh\necho \"npm \$* in \$(pwd)\" >>%s\nmkdir -p node_modules\n' '$log' >'$work/bin/npm'
chmod +x '$work/bin/npm'"
  stand_in sudo 'exec "$@"'
  stand_in dpkg-query "echo 'install ok installed'"
  stand_in cmake "echo \"cmake \$*\" >>'$log'"
  # The program writes down the PATH it was given. Beside it, as in a real
  # build, the screenshot helper and a build folder named like another program.
  printf '#!/bin/sh\necho "corvala-desktop" >>%s\necho "PATH=$PATH" >>%s\n' "$log" "$log" \
    >"$work/tree/build/release/src/corvala-desktop"
  printf '#!/bin/sh\n' >"$work/tree/build/release/src/screencapture"
  chmod +x "$work/tree/build/release/src/corvala-desktop" "$work/tree/build/release/src/screencapture"
  mkdir -p "$work/tree/build/release/src/ollama"
  touch "$work/tree/build/release/build.ninja"
}

run_in_tree() {
  (cd "$work/tree" && env -i PATH="$work/bin" HOME="$work" DISPLAY=:99 "$@") >"$work/out" 2>&1 || {
    cat "$work/out" >&2
    return 1
  }
}

# Debian's nodejs without npm: the page's hook installs npm before its first npm call.
fresh_tree
run_in_tree scripts/prebuild.d/frontend || fail "the frontend hook failed"
first_npm="$(grep -n '^npm ' "$work/calls.log" | head -1 | cut -d: -f1 || true)"
installed="$(grep -n '^apt-get install.* npm' "$work/calls.log" | head -1 | cut -d: -f1 || true)"
[[ -n "$installed" ]] || fail "npm was not installed: $(cat "$work/calls.log")"
[[ -n "$first_npm" && -n "$installed" && "$installed" -lt "$first_npm" ]] ||
  fail "npm was called before it was installed: $(cat "$work/calls.log")"
grep -q "^npm ci .* in $work/tree/frontend\$" "$work/calls.log" || fail "no npm ci in frontend/"

# Running the program builds what running needs and none of the tests' npm servers.
fresh_tree
run_in_tree scripts/run || fail "scripts/run failed"
grep -q "^npm ci .* in $work/tree/frontend\$" "$work/calls.log" || fail "scripts/run did not build the page"
if grep -q "in $work/tree/tests/" "$work/calls.log"; then
  fail "scripts/run installed the tests' MCP servers: $(cat "$work/calls.log")"
fi
grep -q '^corvala-desktop$' "$work/calls.log" || fail "scripts/run did not start the program"
# What scripts/run put on PATH in front of the caller's holds the screenshot
# helper and nothing else (no build folder that a program's name would find).
program_path="$(sed -n 's/^PATH=//p' "$work/calls.log")"
added="${program_path%":$work/bin"}"
[[ -n "$added" && "$added" != "$program_path" ]] || fail "scripts/run added nothing to PATH: $program_path"
IFS=: read -ra added_dirs <<<"$added"
for dir in "${added_dirs[@]}"; do
  entries="$(ls -A "$dir" 2>&1 | tr '\n' ' ')"
  [[ "$entries" == "screencapture " ]] || fail "PATH entry $dir holds: $entries"
  [[ -x "$dir/screencapture" ]] || fail "the screenshot helper in $dir is not runnable"
done

# Without a display, scripts/run says so at once, before installing or building anything.
fresh_tree
if (cd "$work/tree" && env -i PATH="$work/bin" HOME="$work" scripts/run) >"$work/out" 2>&1; then
  fail "scripts/run without DISPLAY succeeded"
fi
[[ "$(cat "$work/out")" == "Corvala needs an X11 display, and none could be opened (is DISPLAY set?)" ]] ||
  fail "scripts/run without DISPLAY said: $(cat "$work/out")"
[[ ! -s "$work/calls.log" ]] || fail "scripts/run without DISPLAY installed or built: $(cat "$work/calls.log")"

# The test build still gets them.
fresh_tree
run_in_tree scripts/build dev || fail "scripts/build failed"
grep -q "^npm ci .* in $work/tree/tests/integration/mcp/npm\$" "$work/calls.log" ||
  fail "scripts/build did not install the MCP servers: $(cat "$work/calls.log")"

((failures == 0)) && echo "setup scripts: all checks passed"
exit $((failures > 0))
