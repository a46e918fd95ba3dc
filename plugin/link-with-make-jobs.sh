#!/bin/sh
# Runs a link given as arguments. GCC's plain -flto optimises the units of a link-time
# optimised link one after the other: the link gets as many jobs as make was given (-jN,
# which make passes on in MAKEFLAGS). Other links, and builds without -jN, run as given.
jobs=$(printf ' %s ' "$MAKEFLAGS" | sed -n 's/.* -j\([0-9][0-9]*\) .*/\1/p')
for argument in "$@"; do
    if [ "$argument" = "-flto" ] && [ -n "$jobs" ]; then
        exec "$@" "-flto=$jobs"
    fi
done
exec "$@"
