#!/bin/sh
# The place of the package's own copies of its web-server sites.
. "${0%/*}/../common.sh"

install -d -m 700 "$ETC/sites-enabled"
