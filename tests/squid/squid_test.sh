#!/usr/bin/env bash
# Debian's squid asks katd through katc helper: real pages, blocked and allowed, while lists change and katd comes
# and goes. Usage: squid_test.sh KATD KATC. Uses loopback and a folder below TMPDIR alone; as root, squid runs as
# the user proxy.
set -euo pipefail

katd=$(realpath "$1")
katc=$(realpath "$2")
PATH=$PATH:/usr/sbin
dir=$(mktemp -d "${TMPDIR:-/tmp}/katd-squid-XXXXXX")
log_name=${dir##*/}.log
limit_sec=60 # for whatever is waited for
pids=()
checks=0

cleanup() {
    local status=$?
    trap - EXIT
    ((status == 0)) || for file in squid.out cache.log katd.out "log/$log_name"; do
        printf -- '-- %s\n' "$file"
        tail -n 25 "$dir/$file" 2> /dev/null || true
    done
    exec 2> /dev/null # the shell would tell of each that is killed
    kill -KILL "${pids[@]}" || true
    wait || true
    rm -rf "$dir" "/tmp/$log_name.lock" "/tmp/$log_name.rlock"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
    printf 'squid_test.sh: %s\n' "$*"
    exit 1
}

# eventually WHAT COMMAND...: until the command succeeds.
eventually() {
    local what=$1 end=$((SECONDS + limit_sec))
    shift
    until "$@"; do
        ((SECONDS < end)) || fail "$what: not within $limit_sec seconds"
        sleep 0.05
    done
}

# Below the range from which the system takes ports itself.
random_port() { echo $((10000 + (RANDOM * 32768 + RANDOM) % 20000)); }

has_ended() { ! kill -0 "$1" 2> /dev/null; }
wait_for_end() {
    eventually "the end of process $1" has_ended "$1"
    wait "$1" 2> /dev/null || true
}

# --- The web server. Each host has the same pages. ---

web_answers() { [[ $(curl -s --noproxy '*' "http://127.0.0.1:$web/id") == "$dir" ]] || has_ended "$web_pid"; }
start_web() {
    mkdir "$dir/www" "$dir/www/page"
    echo "$dir" > "$dir/www/id"
    echo "a page" > "$dir/www/index.html"
    echo "no page" > "$dir/www/page/blocked.html"
    while :; do
        web=$(random_port)
        busybox httpd -f -p "127.0.0.1:$web" -h "$dir/www" &
        web_pid=$!
        eventually "the web server" web_answers
        ! has_ended "$web_pid" || continue # another's port
        pids+=("$web_pid")
        return
    done
}

# --- katd ---

# list FILE LINE...: a list file of "CCC|item" lines in their order.
list() {
    local file=$dir/$1 line size=0
    shift
    for line in "$@"; do size=$((size + ${#line} - 3)); done
    { printf '%d|%d\n' $# "$size" && printf '%s\n' "$@"; } > "$file.new"
    mv "$file.new" "$file"
}

ask() { "$katc" -s "$dir/run/katd.sock" "$@"; }
katd_answers() {
    ask none.example > /dev/null 2>&1 && return
    ! has_ended "$katd_pid" || fail "katd has ended"
    return 1
}
start_katd() {
    KATD_DIR=$dir ASAPSDK_RULES=$dir/rules "$katd" > "$dir/katd.out" 2>&1 < /dev/null &
    katd_pid=$!
    pids+=("$katd_pid")
    eventually "katd" katd_answers
}
stop_katd() {
    kill "$katd_pid"
    wait_for_end "$katd_pid"
}

make_home() {
    mkdir "$dir/conf" "$dir/data" "$dir/log" "$dir/lists" "$dir/run"
    cat > "$dir/conf/katd.ini" << END
[katd]
data_conn_string = run/katd.sock
server_address = localhost
conn_pool_size = 4
ctengine_query_timeout = 10
query_retry_times = 2
query_retry_interval = 1
cache_file = data/cache
max_cache_entries = 1000
save_cache_interval = 24
urls_list_path = lists/urls.list
domains_list_path = lists/domains.list
log_file_path = log/$log_name
END
    printf 'host both.example 33,44\nhost good.example 5\n' > "$dir/rules"
    printf 'advertising = 44\ngames = 33\n' > "$dir/names"
    first_lists
}
first_lists() {
    list lists/urls.list "044|good.example/page/ad b"
    list lists/domains.list "044|ads.example" "033|games.example"
}

# --- squid ---

# start_squid CONCURRENCY: 0 is squid's word for lines without channel-IDs.
start_squid() {
    local concurrency=$1 helper="$dir/katc helper" options="-s $dir/run/katd.sock --categories $dir/names"
    ((concurrency == 0)) || options+=" --concurrency"
    while :; do
        declare -gA port=([acl]=$(random_port) [note]=$(random_port) [rewrite]=$(random_port))
        cat > "$dir/squid.conf" << END
http_port 127.0.0.1:${port[acl]} name=acl
http_port 127.0.0.1:${port[note]} name=note
http_port 127.0.0.1:${port[rewrite]} name=rewrite
acl on_acl myportname acl
acl on_note myportname note
acl on_rewrite myportname rewrite

external_acl_type ads ttl=0 negative_ttl=0 children-max=2 queue-size=100 concurrency=$concurrency %>ru $helper acl $options --block advertising --on-failure err
acl ads external ads
http_access deny on_acl ads

external_acl_type category ttl=0 negative_ttl=0 children-max=2 queue-size=100 concurrency=$concurrency %SRC %>ru $helper acl $options --url-field 2
acl has_category external category
acl games note -m category_ 33
http_access deny on_note has_category games

url_rewrite_program $helper rewrite $options --block 44 --redirect http://page.example:$web/page/blocked.html?c={category}&n={name}&u={url}
url_rewrite_children 2 startup=1 concurrency=$concurrency
url_rewrite_access allow on_rewrite
url_rewrite_access deny all
http_access allow all

logformat test %>lp %>Hs %ru %ea [%note{category_}]
access_log stdio:$dir/access.log test
cache_log $dir/cache.log
pid_filename $dir/squid.pid
hosts_file $dir/hosts
dns_nameservers 127.0.0.1
cache_effective_user proxy
visible_hostname test.invalid
coredump_dir $dir
netdb_filename none
pinger_enable off
cache deny all
shutdown_lifetime 0 seconds
END
        squid -N -n "katdtest$$" -f "$dir/squid.conf" > "$dir/squid.out" 2>&1 < /dev/null &
        squid_pid=$!
        pids+=("$squid_pid")
        eventually "squid" squid_listens
        ! has_ended "$squid_pid" || {
            grep -qi "bind\|in use" "$dir/squid.out" "$dir/cache.log" || fail "squid has ended"
            continue # another's port
        }
        return
    done
}
squid_listens() {
    [[ $(curl -s -x "127.0.0.1:${port[acl]}" "http://good.example:$web/id") == "$dir" ]] || has_ended "$squid_pid"
}
stop_squid() {
    ! grep -i "exited\|crash\|FATAL" "$dir/cache.log" || fail "squid lost a helper"
    kill "$squid_pid"
    wait_for_end "$squid_pid"
    rm -f "$dir"/{cache,access}.log
}

# --- Checks ---

# through PORT URL [CURL-OPTION...]: the statuses of the page and of CONNECT, and the location of a redirect.
through() {
    local name=$1 url=$2
    shift 2
    curl -s -o /dev/null --max-time "$limit_sec" -x "127.0.0.1:${port[$name]}" \
        -w '%{http_code} %{http_connect} %{redirect_url}' "$@" "$url" || true
}

# expect ANSWER PORT URL [CURL-OPTION...]
expect() {
    local expected=$1 answer
    shift
    answer=$(through "$@")
    checks=$((checks + 1))
    [[ ${answer% } == "$expected" ]] || fail "line ${BASH_LINENO[0]}: $* gives [${answer% }], not [$expected]"
}

check_pages() {
    local ads=http://ads.example:$web/ good=http://good.example:$web/ games=http://games.example:$web/
    local page="http://page.example:$web/page/blocked.html?c=44&n=advertising&u="
    expect "403 000" acl "$ads"
    expect "200 000" acl "$good"
    expect "200 000" acl "$games"
    expect "403 000" acl "http://both.example:$web/"
    expect "403 000" acl "http://user:word@ads.example.:$web/x%20y?z"
    expect "403 000" acl "${good}page/ad%20b.html"
    expect "000 403" acl "$ads" -p
    expect "200 200" acl "$good" -p
    expect "200 000" note "$ads"
    expect "403 000" note "$games"
    expect "403 000" note "http://both.example:$web/"
    expect "200 000" rewrite "$good"
    expect "302 000 ${page}http%3A%2F%2Fads.example%3A$web%2F%3Fa%3D%2520" rewrite "$ads?a=%20"
    expect "200 000" rewrite "$ads" -L
    expect "000 302" rewrite "$ads" -p
    expect "200 200" rewrite "$good" -p
}

# What squid made of log= and category_=.
check_log() {
    through acl "http://both.example:$web/logged" > /dev/null
    eventually "a line of the access log" grep -q '/logged' "$dir/access.log"
    local line
    line=$(grep '/logged' "$dir/access.log")
    [[ $line == "${port[acl]} 403 http://both.example:$web/logged 33,44 [33,44]" ]] || fail "access log: $line"
}

# Many at once: each gets its own answer.
check_many() {
    local i
    for ((i = 0; i < 60; i++)); do
        printf 'url = "http://%s.example:%d/id?%d"\noutput = "/dev/null"\n' \
            "$( ((i % 3)) && echo good || echo ads)" "$web" "$i"
    done > "$dir/many"
    curl -s -Z --no-progress-meter --parallel-max 30 --max-time "$limit_sec" -x "127.0.0.1:${port[acl]}" -K "$dir/many" \
        -w '%{http_code} %{url}\n' | sort > "$dir/many.out"
    [[ $(grep -c '^403 http://ads' "$dir/many.out") == 20 && $(grep -c '^200 http://good' "$dir/many.out") == 40 ]] ||
        fail "of many pages: $(cat "$dir/many.out")"
}

check_reload() {
    list lists/domains.list "033|ads.example" "044|good.example"
    ask ctl reload
    expect "200 000" acl "http://ads.example:$web/"
    expect "403 000" acl "http://good.example:$web/"
    expect "403 000" note "http://ads.example:$web/"
    first_lists
    ask ctl reload
}

check_restart() {
    stop_katd
    local i
    for i in 1 2 3; do
        expect "200 000" acl "http://ads.example:$web/?$i"     # --on-failure err
        expect "403 000" note "http://good.example:$web/?$i"   # BH, which http_access takes for a refusal
        expect "200 000" rewrite "http://ads.example:$web/?$i" # BH, which leaves the page
    done
    start_katd
}

# The user that squid runs as may enter the folder of the socket; nobody else need.
make_home
cp "$katc" "$dir/katc"
for host in ads good games both page; do echo "127.0.0.1 $host.example"; done > "$dir/hosts"
if ((EUID == 0)); then
    chmod 755 "$dir"
    chgrp proxy "$dir" "$dir/run"
    chmod 775 "$dir"
    chmod 750 "$dir/run"
fi
start_web
start_katd
for concurrency in 0 32; do
    start_squid "$concurrency"
    check_pages
    check_log
    check_many
    check_reload
    check_pages
    check_restart
    check_pages
    stop_squid
    echo "squid with concurrency=$concurrency: right"
done
echo "$checks pages"
