#!/usr/bin/env bash
# Files of other users, ACLs, extended attributes and hard links.
#
# A run by an unprivileged user replaces only a file it may write (the access
# check of the kernel, ACL entries included) whose owner and group it can keep;
# any other is left as it was with its message (exit 1). A replaced file keeps
# its owner, group, mode, access ACL (named entries and a mask wider than the
# group entry included: the group class never gains a permission) and user.*
# attributes; a default ACL of the folder never reaches it. The other names of a
# hard-linked file keep the old text, and the run says so (the file is still
# replaced, exit 0).
#
# Users: FL_UID_A runs the unprivileged rows; FL_UID_B owns other users' files;
# FL_GID_S is a group A belongs to; 4399 is a group A does not belong to.
# Where no file system with ACLs and user.* attributes can be had, the rows
# that need them are skipped, each with the reason.
# Figures: files replaced that must not be (must be 0), kept metadata that
# differs (owner, group, mode, ACL, attributes; must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "acting as other users"
fl_share_work
acl=1 acl_reason=""
fl_xattr_dir "$FL_WORK/x" || { acl=0; acl_reason=$FL_XATTR_REASON; }

dir="$FL_WORK/x/run"
ref="${FL_WORK:?}/ref"
mkdir -p "$ref"
A=$FL_UID_A B=$FL_UID_B S=$FL_GID_S
no_write="a.html: nemáte právo meniť, a preto nebol zmenený."
no_owner="a.html: by stratil vlastníka alebo skupinu, a preto nebol zmenený."
links="a.html: má ďalšie mená (pevné odkazy), ktoré si ponechali pôvodný text."

# What is kept of a file: owner, group, mode, ACL and user.* attributes.
metadata() {
  stat -c '%u:%g %a' "$1"
  fl_acl_text "$1"
}

# label | runner (root, or A for A in group S) | owner:group | mode | ACL entries
# (setfacl -m) | attribute | folder | exit | message | state expected
table=(
  "another user's 0644 file|A|$B:$S|0644|-|-|group|1|$no_write|old"
  "another user's file, writable by its group|A|$B:$S|0664|-|-|group|1|$no_owner|old"
  "another user's file, writable by a named entry|A|$B:$B|0644|u:$A:rw|-|group|1|$no_owner|old"
  "own file of a group the runner is not in|A|$A:4399|0664|-|-|group|1|$no_owner|old"
  "own file of a group the runner is in|A|$A:$S|0640|-|-|group|0||new"
  "own file of a further group, sticky folder|A|$A:$S|0640|-|-|sticky|0||new"
  "own file of his own group, set-gid folder|A|$A:$A|0644|-|-|group|0||new"
  "own file with a named entry and an attribute|A|$A:$A|0600|u:$B:r|user.note=kept|sticky|0||new"
  "own read-only file (mode 0444)|A|$A:$A|0444|-|-|sticky|1|a.html: je len na čítanie, a preto nebol zmenený.|old"
  "a named-user entry, mask wider than the group|root|0:0|0640|u:$B:rw|user.note=kept|plain|0||new"
  "named user and group entries, a narrow mask|root|$B:$S|0640|u:$A:rwx,g:4399:rw,m::r|-|plain|0||new"
  "several user.* attributes, one empty|root|0:0|0644|-|user.a=1,user.empty=,user.long=0123456789abcdef|plain|0||new"
  "set-gid file with an ACL|root|$B:$S|2770|u:$A:r|-|plain|0||new"
  "no ACL, in a folder with a default ACL|root|0:0|0600|-|-|default-acl|0||new"
  "a file with a second name (hard link)|root|0:0|0644|-|-|hardlink|0|$links|new"
)

wrongly_replaced=0 lost_metadata=0 skipped=0
printf '%-48s %-5s %-5s %-5s %s\n' "case" "by" "exit" "state" "message"
for entry in "${table[@]}"; do
  IFS='|' read -r label runner owner mode entries attrs folder want_status want_message want_state <<<"$entry"
  if [ "$acl" -eq 0 ] && { [ "$entries" != - ] || [ "$attrs" != - ] || [ "$folder" = default-acl ]; }; then
    echo "skipped: $label: $acl_reason"
    skipped=$((skipped + 1))
    continue
  fi
  rm -rf "$dir" && mkdir -p "$dir"
  case "$folder" in
    group) chown "0:$S" "$dir" && chmod 2775 "$dir" ;;
    sticky) chmod 1777 "$dir" ;;
    *) chmod 0755 "$dir" ;;
  esac
  fl_make_one "$dir/a.html" "$ref/a" 3
  chown "$owner" "$dir/a.html" && chmod "$mode" "$dir/a.html" || fl_die "$label: cannot prepare a.html"
  [ "$entries" = - ] || setfacl -m "$entries" "$dir/a.html" || fl_die "$label: setfacl -m $entries"
  if [ "$attrs" != - ]; then
    IFS=',' read -ra pairs <<<"$attrs"
    for pair in "${pairs[@]}"; do setfattr -n "${pair%%=*}" -v "${pair#*=}" "$dir/a.html" || fl_die "$label: setfattr $pair"; done
  fi
  case "$folder" in
    default-acl) setfacl -d -m u:"$B":rwx,g:"$S":rwx,o::rwx "$dir" || fl_die "$label: default ACL" ;;
    hardlink) ln "$dir/a.html" "$dir/b.html" ;;
  esac
  before=$(metadata "$dir/a.html")
  run=("$FL_BATCH" --replace foo bar -- a.html)
  [ "$runner" = A ] && run=(setpriv --reuid="$A" --regid="$A" --groups="$A,$S" -- "${run[@]}")
  (cd "$dir" && timeout 20 "${run[@]}" >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  message=$(head -1 "$FL_WORK/stderr")
  state=$(fl_state "$dir/a.html" "$ref/a.old" "$ref/a.new")
  printf '%-48s %-5s %-5s %-5s %s\n' "$label" "$runner" "$status" "$state" "$message"
  [ "$status" -eq "$want_status" ] || fl_bad "$label: exit $status, expected $want_status"
  [ "$message" = "$want_message" ] || fl_bad "$label: message \"$message\", expected \"$want_message\""
  if [ "$state" != "$want_state" ]; then
    [ "$state" = new ] && wrongly_replaced=$((wrongly_replaced + 1))
    fl_bad "$label: a.html is $state, expected $want_state"
  fi
  after=$(metadata "$dir/a.html")
  if [ "$after" != "$before" ]; then
    lost_metadata=$((lost_metadata + 1))
    fl_bad "$label: kept metadata differs:"$'\n'"  before: ${before//$'\n'/ }"$'\n'"  after:  ${after//$'\n'/ }"
  fi
  [ "$(fl_count_temps "$dir")" -eq 0 ] || fl_bad "$label: a temporary file was left"
  if [ "$folder" = hardlink ]; then
    [ "$(fl_state "$dir/b.html" "$ref/a.old" "$ref/a.new")" = old ] || fl_bad "$label: the other name lost the old text"
  fi
done

echo "FIGURE other users files replaced that must not be: $wrongly_replaced (of $((${#table[@]} - skipped)) cases)"
echo "FIGURE other users kept metadata differing: $lost_metadata (of $((${#table[@]} - skipped)) cases)"
fl_finish
