#!/bin/sh
# Runs COMMAND as from a source and a build tree below /tmp:
#   below-tmp.sh NSRUN SOURCE_DIR BINARY_DIR COMMAND [ARG]...
# In nsrun's namespace, with a fresh /tmp, the trees are bound at
# /tmp/tree/source and /tmp/tree/build, and every path into them that
# COMMAND's words, PYTHONPATH, BOARDSIM or GY65_VALUES name is taken there,
# so that whatever COMMAND hides below /tmp hides the trees it runs from.
set -eu
nsrun=$1 source_dir=$2 binary_dir=$3
shift 3
# The build tree first: it may lie within the source tree.
moved() {
  case $1 in
    "$binary_dir" | "$binary_dir"/*) echo "/tmp/tree/build${1#"$binary_dir"}" ;;
    "$source_dir" | "$source_dir"/*) echo "/tmp/tree/source${1#"$source_dir"}" ;;
    *) echo "$1" ;;
  esac
}
for word; do
  shift
  set -- "$@" "$(moved "$word")"
done
exec "$nsrun" --tmpfs /tmp --bind "$source_dir" /tmp/tree/source --bind "$binary_dir" /tmp/tree/build -- \
  /usr/bin/env PYTHONPATH="$(moved "$PYTHONPATH")" BOARDSIM="$(moved "$BOARDSIM")" \
  GY65_VALUES="$(moved "$GY65_VALUES")" "$@"
