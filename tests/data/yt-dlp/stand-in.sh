#!/bin/sh
# Stands in for yt-dlp in the tests: writes its arguments, one a line, to
# $YTDLP_STANDIN_ARGS (when set) and prints the recorded manifest
# $YTDLP_STANDIN_MANIFEST with @BASE@ replaced by $YTDLP_STANDIN_BASE.
# YTDLP_STANDIN_MODE: "hang" never ends, "fail" fails as yt-dlp does on an
# unavailable video, "flood" prints without end.
if [ -n "$YTDLP_STANDIN_ARGS" ]; then printf '%s\n' "$@" >"$YTDLP_STANDIN_ARGS"; fi
case "$YTDLP_STANDIN_MODE" in
  hang) exec sleep 600 ;;
  fail) echo "ERROR: [youtube] aqz-KE-bpKQ: Video unavailable" >&2; exit 1 ;;
  flood) exec yes '{"formats":[' ;;
esac
exec sed "s#@BASE@#${YTDLP_STANDIN_BASE}#g" "$YTDLP_STANDIN_MANIFEST"
