# Sourced by the repository's scripts right after their leading comment: --help prints
# that comment, --version the script's name and the project's version, both with status 0.
case "${1:-}" in
-h | --help)
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
    exit 0 ;;
--version)
    sed -n "s/^project(korvane VERSION \([0-9.]*\).*/$(basename "$0") \1/p" "$(dirname "$0")/../CMakeLists.txt"
    exit 0 ;;
esac
