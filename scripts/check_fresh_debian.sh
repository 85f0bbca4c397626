#!/usr/bin/env bash
# Runs a README command on a new minimal Debian 12, as a newcomer would: a root
# made with debootstrap (minbase, from the Debian mirror this machine's apt
# uses), proc and dev mounted, only git installed, the project cloned into it,
# then the command run in chroot as root with no standard input and a clean
# environment. Nothing is cached from one run to the next, so a missing
# install step fails here.
#
# Usage: check_fresh_debian.sh [--tarball] [--keep] [COMMAND...]
#   COMMAND    what to run in the project's directory (default: bash scripts/demo.sh)
#   --tarball  copy the committed tree without .git instead of cloning it
#   --keep     leave the root in place (its path is printed) instead of removing it
# Needs root. Tests the committed HEAD of this repository, not uncommitted
# changes; a source tree without .git is copied as it is, less build/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

tarball=0 keep=0
while [ $# -gt 0 ]; do
    case "$1" in
    --tarball) tarball=1 ;;
    --keep) keep=1 ;;
    --) shift; break ;;
    -*) echo "check_fresh_debian: unknown option '$1'" >&2; exit 2 ;;
    *) break ;;
    esac
    shift
done
[ $# -gt 0 ] || set -- bash scripts/demo.sh
[ "$(id -u)" -eq 0 ] || { echo "check_fresh_debian: needs root (debootstrap, mount, chroot)" >&2; exit 2; }

bash scripts/install-deps.sh fresh-root
mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' | awk '$2 == "bookworm" { print $1; exit }')
mirror=${mirror:-http://deb.debian.org/debian/}

root=$(mktemp -d /var/tmp/tavrinel-fresh.XXXXXX)
chmod 755 "$root" # the root directory of a machine, open to every user
cleanup() {
    # Unmount first, and remove only what lies on the root's own file system:
    # never the host's /dev through a mount left behind.
    umount -R "$root/dev" 2>/dev/null || true
    umount "$root/proc" 2>/dev/null || true
    if [ "$keep" -eq 1 ]; then
        echo "check_fresh_debian: root kept in $root"
    elif ! mountpoint -q "$root/dev" && ! mountpoint -q "$root/proc"; then
        rm -rf --one-file-system "$root"
    else
        echo "check_fresh_debian: $root still has mounts; not removed" >&2
    fi
}
trap cleanup EXIT

start=$(date +%s)
echo "check_fresh_debian: debootstrap --variant=minbase bookworm from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.log" 2>&1 ||
    { tail -n 20 "$root.log"; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# This machine's own certificate authorities (a proxy's, say), with its
# resolver: the root reaches the package registries as this machine does.
extra_ca=()
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cat /usr/local/share/ca-certificates/*.crt > "$root/usr/local/share/ca-certificates/this-machine.crt"
    extra_ca=(NODE_EXTRA_CA_CERTS=/usr/local/share/ca-certificates/this-machine.crt)
fi

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 TAVRINEL_IN_FRESH_ROOT=1 "${extra_ca[@]}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" < /dev/null
}
in_root bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends git' \
    > "$root/root/git-install.log" 2>&1 || { tail -n 20 "$root/root/git-install.log"; exit 1; }

mkdir "$root/root/tavrinel"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    tar -C "$repo" --exclude=./build -cf - . | tar -x -C "$root/root/tavrinel"
elif [ "$tarball" -eq 1 ]; then
    git archive HEAD | tar -x -C "$root/root/tavrinel"
else
    rmdir "$root/root/tavrinel"
    git clone -q --no-hardlinks "$repo" "$root/root/tavrinel"
    git -C "$root/root/tavrinel" checkout -q "$(git rev-parse HEAD)"
fi
ready=$(date +%s)
echo "check_fresh_debian: root ready in $((ready - start)) s; running '$*' in it"

status=0
in_root bash -c 'cd /root/tavrinel && exec "$@"' command "$@" || status=$?
end=$(date +%s)
echo "check_fresh_debian: '$*' exited $status after $((end - ready)) s on a new Debian 12"
exit "$status"
