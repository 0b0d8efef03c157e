#!/bin/sh
# The home of the traffic-control tables, which the daemon generates.
. "${0%/*}/../common.sh"

install -d -m 700 "$ETC/vosktc"
