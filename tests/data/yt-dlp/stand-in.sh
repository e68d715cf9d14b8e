#!/bin/sh
# Stands in for yt-dlp in the tests: writes its arguments, one a line, to
# $YTDLP_STANDIN_ARGS (when set) and prints the recorded manifest
# $YTDLP_STANDIN_MANIFEST with @BASE@ replaced by $YTDLP_STANDIN_BASE.
# YTDLP_STANDIN_MODE: "hang" never ends, "fail" fails as yt-dlp does on an
# unavailable video, "flood" prints without end, "hang-child" starts a child
# that sleeps and waits for it, "leave-child" starts one and prints the
# manifest; either writes the child's process id to $YTDLP_STANDIN_CHILD.
if [ -n "$YTDLP_STANDIN_ARGS" ]; then printf '%s\n' "$@" >"$YTDLP_STANDIN_ARGS"; fi
case "$YTDLP_STANDIN_MODE" in
  hang) exec sleep 600 ;;
  fail) echo "ERROR: [youtube] aqz-KE-bpKQ: Video unavailable" >&2; exit 1 ;;
  flood) exec yes '{"formats":[' ;;
  hang-child) sleep 600 >/dev/null 2>&1 & echo $! >"$YTDLP_STANDIN_CHILD"; wait; exit 0 ;;
  leave-child) sleep 600 >/dev/null 2>&1 & echo $! >"$YTDLP_STANDIN_CHILD" ;;
esac
exec sed "s#@BASE@#${YTDLP_STANDIN_BASE}#g" "$YTDLP_STANDIN_MANIFEST"
