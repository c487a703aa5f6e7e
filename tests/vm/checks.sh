# checks.sh: checks of a stick image after the guest has powered off, made
# on the image file without mounting it. Source it; every check prints
# "FAIL: <what>: <file>: <reason>" on stderr and returns non-zero when the
# image is not as expected, and says nothing otherwise.
#
#   check_stick IMG LABEL SRC_DIR [files]
#                                    all of the checks below for a stick that
#                                    was formatted with LABEL and got SRC_DIR
#   check_single_active_fat32_partition IMG
#   check_no_gpt IMG
#   check_fat32_volume IMG LABEL
#   check_fsck_clean IMG
#   check_tree_copied IMG SRC_DIR [files]
#                                    every file of SRC_DIR on the volume with
#                                    the same content, no file or empty folder
#                                    that SRC_DIR lacks; with "files", a copy
#                                    that makes folders only for the files in
#                                    them: no empty folder at all
#   check_partial_copy IMG SRC_DIR MARKER
#                                    a copy that was stopped: the file MARKER
#                                    at the volume's root, and at least one
#                                    other file, each of them a file of
#                                    SRC_DIR with the same content
#   check_unchanged FILE SHA256
#   check_image_written IMG ISO      a disk image written as it is: the
#                                    stick's first bytes are the image's, to
#                                    its last
#   partition_offset IMG             byte offset of the first partition

export MTOOLS_SKIP_CHECK=1

fail() {
  echo "FAIL: $*" >&2
  return 1
}

# Prints "start size type bootable" (sectors; bootable is 0 or 1) for each
# partition of the MBR of IMG.
_mbr_partitions() {
  sfdisk --dump "$1" 2>/dev/null | awk -F'[:,]' '
    /^label:/ { label = $2; gsub(/ /, "", label) }
    / : start=/ {
      start = size = type = ""; boot = 0
      for (i = 2; i <= NF; i++) {
        split($i, kv, "="); k = kv[1]; gsub(/ /, "", k); v = kv[2]; gsub(/ /, "", v)
        if (k == "start") start = v; else if (k == "size") size = v
        else if (k == "type") type = v; else if (k == "bootable") boot = 1
      }
      print start, size, type, boot
    }
    END { if (label != "dos") print "label", (label == "" ? "no" : label) }'
}

partition_offset() {
  local start
  start=$(_mbr_partitions "$1" | awk 'NR == 1 && $1 != "label" { print $1 }')
  [[ -n $start ]] || fail "partition offset: $1: no partition" || return
  echo $((start * 512))
}

# Bytes of the first partition; bash's arithmetic, as awk may print 2 GiB
# and more in exponent form.
_partition_size() {
  local sectors
  sectors=$(_mbr_partitions "$1" | awk 'NR == 1 { print $2 }')
  echo $((sectors * 512))
}

check_single_active_fat32_partition() {
  local img=$1 parts
  parts=$(_mbr_partitions "$img")
  local label
  label=$(sed -n 's/^label //p' <<<"$parts")
  [[ -z $label ]] || fail "partition table: $img: $label partition table instead of an MBR" || return
  local count
  count=$(grep -c . <<<"$parts")
  [[ $count -eq 1 ]] || fail "partition table: $img: $count partitions instead of one" || return
  local start size type boot
  read -r start size type boot <<<"$parts"
  local ok=0
  [[ $type == c ]] || fail "partition table: $img: partition type 0x$type instead of 0x0c" || ok=1
  [[ $boot -eq 1 ]] || fail "partition table: $img: the partition is not active" || ok=1
  return $ok
}

# True when sector N of IMG starts with the GPT header signature.
_has_gpt_header() {
  dd if="$1" bs=512 skip="$2" count=1 status=none | head -c 8 | cmp -s - <(printf "EFI PART")
}

check_no_gpt() {
  local img=$1 size last
  size=$(stat -c %s "$img")
  last=$((size / 512 - 1))
  local ok=0
  ! _has_gpt_header "$img" 1 ||
    fail "GPT: $img: a primary GPT header is left at sector 1" || ok=1
  ! _has_gpt_header "$img" "$last" ||
    fail "GPT: $img: a backup GPT header is left at sector $last" || ok=1
  return $ok
}

check_fat32_volume() {
  local img=$1 label=$2 offset probe
  offset=$(partition_offset "$img") || return
  probe=$(blkid -p -O "$offset" -o export "$img" 2>&1) || true
  local type version found
  type=$(sed -n 's/^TYPE=//p' <<<"$probe")
  version=$(sed -n 's/^VERSION=//p' <<<"$probe")
  # The export format escapes blanks; the plain value does not.
  found=$(blkid -p -O "$offset" -s LABEL -o value "$img" 2>/dev/null) || true
  [[ $type == vfat && $version == FAT32 ]] ||
    fail "file system: $img: ${type:-nothing}${version:+ $version} instead of FAT32 at byte $offset" || return
  [[ $found == "$label" ]] || fail "file system: $img: label \"$found\" instead of \"$label\""
}

# Runs "$@" with the first partition of IMG copied to a sparse temporary file
# appended to the arguments.
_with_partition_copy() {
  local img=$1
  shift
  local offset size tmp
  offset=$(partition_offset "$img") || return
  size=$(_partition_size "$img")
  tmp=$(mktemp "${TMPDIR:-/tmp}/partition.XXXXXX")
  dd if="$img" of="$tmp" bs=1M iflag=skip_bytes,count_bytes skip="$offset" count="$size" conv=sparse status=none
  local rc=0
  "$@" "$tmp" || rc=$?
  rm -f "$tmp"
  return $rc
}

_fsck() {
  local img=$1 part=$2 out
  out=$(fsck.fat -n "$part" 2>&1) || { fail "fsck.fat: $img: $(tail -n +2 <<<"$out" | tr '\n' ' ')"; return; }
  # fsck.fat -n reports some faults, the dirty bit among them, with success.
  if grep -qv -e '^fsck.fat ' -e ': [0-9]* files, [0-9]*/[0-9]* clusters$' <<<"$out"; then
    fail "fsck.fat: $img: $(tail -n +2 <<<"$out" | tr '\n' ' ')"
  fi
}

check_fsck_clean() {
  _with_partition_copy "$1" _fsck "$1"
}

# Lists "sha256  ./path" of every file and "dir  ./path/" of every empty
# folder under DIR, sorted.
_tree_listing() {
  (cd "$1" && {
    find . -type f -print0 | xargs -0 -r sha256sum
    find . -mindepth 1 -type d -empty -printf 'dir  %p/\n'
  } | LC_ALL=C sort -k2)
}

check_tree_copied() {
  local img=$1 src=$2 mode=${3:-} offset out
  offset=$(partition_offset "$img") || return
  out=$(mktemp -d "${TMPDIR:-/tmp}/volume.XXXXXX")
  local rc=0 msg
  if ! msg=$(LC_ALL=C.UTF-8 mcopy -s -n -m -i "$img@@$offset" '::/*' "$out/" 2>&1); then
    fail "copied tree: $img: cannot read the volume: $msg"
    rm -rf "$out"
    return 1
  fi
  local diff
  local filter=(cat)
  [[ $mode == files ]] && filter=(grep -v '^dir  ')
  diff=$(diff <(_tree_listing "$src" | "${filter[@]}") <(_tree_listing "$out")) || rc=1
  if [[ $rc -ne 0 ]]; then
    local line
    while IFS= read -r line; do
      case $line in
      "< dir  "*) fail "copied tree: $img: empty folder ${line#< dir  ./} missing" ;;
      "> dir  "*) fail "copied tree: $img: empty folder ${line#> dir  ./} not in $src" ;;
      "< "*) fail "copied tree: $img: ${line#< * ./} missing or different" ;;
      "> "*) fail "copied tree: $img: ${line#> * ./} not in $src or different" ;;
      esac
    done <<<"$diff"
  fi
  rm -rf "$out"
  return $rc
}

check_partial_copy() {
  local img=$1 src=$2 marker=$3 offset out rc=0 msg line
  offset=$(partition_offset "$img") || return
  out=$(mktemp -d "${TMPDIR:-/tmp}/volume.XXXXXX")
  if ! msg=$(LC_ALL=C.UTF-8 mcopy -s -n -m -i "$img@@$offset" '::/*' "$out/" 2>&1); then
    fail "partial copy: $img: cannot read the volume: $msg"
    rm -rf "$out"
    return 1
  fi
  [[ -f $out/$marker ]] || fail "partial copy: $img: no $marker" || rc=1
  rm -f "$out/$marker"
  local listing
  listing=$(_tree_listing "$out" | grep -v '^dir  ')
  [[ -n $listing ]] || fail "partial copy: $img: no file of $src" || rc=1
  while IFS= read -r line; do
    [[ -z $line ]] && continue
    grep -qxF -- "$line" <(_tree_listing "$src") || fail "partial copy: $img: ${line#* ./} not in $src or different" || rc=1
  done <<<"$listing"
  rm -rf "$out"
  return $rc
}

check_unchanged() {
  local file=$1 sha=$2
  [[ $(sha256sum <"$file" | cut -d' ' -f1) == "$sha" ]] || fail "unchanged: $file: its content changed"
}

check_image_written() {
  local img=$1 iso=$2
  cmp -s -n "$(stat -c %s "$iso")" "$iso" "$img" || fail "image written: $img: its bytes differ from $iso's"
}

check_stick() {
  local img=$1 label=$2 src=$3 mode=${4:-} rc=0
  check_single_active_fat32_partition "$img" || return 1
  check_no_gpt "$img" || rc=1
  check_fat32_volume "$img" "$label" || rc=1
  check_fsck_clean "$img" || rc=1
  check_tree_copied "$img" "$src" "$mode" || rc=1
  return $rc
}
