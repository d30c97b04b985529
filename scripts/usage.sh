# The command line every script shares, sourced first thing (before any cd):
# -h and --help print the script's header comment, its one account of what
# it does and how it is called, and exit 0; anything else it does not know
# is a usage error, with status 2.

# The script's own file, found again however the script moves later.
usage_file=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# usage ARG: answers -h or --help; refuses ARG otherwise, as the script did
# not expect it.
usage() {
  case $1 in
  -h | --help)
    sed -n '1{/^#!/d;};/^#/!q;s/^# \{0,1\}//p' "$usage_file"
    exit 0
    ;;
  -*) usage_error "unknown option $1" ;;
  *) usage_error "unexpected argument $1" ;;
  esac
}

# usage_error MESSAGE: MESSAGE and where to read the usage, with status 2.
usage_error() {
  echo "$0: $1 (see $0 --help)" >&2
  exit 2
}
