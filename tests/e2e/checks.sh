# The check helpers the road scripts share (sourced, not run).
#   check <what> <expected> <actual>   one line "ok" or "FAIL", counted
#   finish                             the summary line; status 1 after a failure
failures=0
check() {
  if [[ "$2" == "$3" ]]; then
    echo "ok    $1"
  else
    echo "FAIL  $1: expected $2, got $3"
    failures=$((failures + 1))
  fi
}
finish() {
  if ((failures)); then
    echo "$failures checks failed"
    exit 1
  fi
  echo "all checks passed"
}
