#!/usr/bin/perl
# Copies real UTF-8 documentation pages found on this machine into DEST, for timing the
# rewrite of many real pages.
#
# A documentation set is a folder right under one of the ROOTS (/usr/share/doc/PACKAGE, a
# Rust toolchain's share/doc/rust...); its pages are the *.html files below it that are no
# links. A page is taken when it is not empty, is valid UTF-8 that holds a sequence of more
# than one byte or declares charset utf-8 in its first 1,024 bytes, and holds no NUL, no
# Ctrl-Z and no carriage return outside a CR LF. Its line ends are made CR LF, with one after
# the last line: the form ossel-batch writes every file in, so that every tool compared must
# give the same bytes.
#
#   perl copy_doc_pages.pl flat DEST COUNT ROOT...
#     up to COUNT pages of all sets, taken from each set in turn (each set's pages in an
#     order shuffled the same way every time), into DEST itself, each under a name of its
#     own (a number, a dash and the page's own name);
#   perl copy_doc_pages.pl set DEST COUNT ROOT...
#     up to COUNT pages of the set with the most pages, spread evenly over it, into DEST
#     with the set's own folders.
#
# Prints one line: how many pages, how many MB, from where. Exits 1 when no page was found.
use strict;
use warnings;
use Encode ();
use File::Basename qw(basename dirname);
use File::Find ();
use File::Path qw(make_path);
use List::Util ();

my ($mode, $dest, $count, @roots) = @ARGV;
die "usage: copy_doc_pages.pl flat|set DEST COUNT ROOT...\n"
  unless defined $count && $mode =~ /\A(?:flat|set)\z/ && $count > 0;

# The page paths of every set, by set folder.
sub find_sets {
  my %sets;
  for my $root (grep { -d } @_) {
    opendir my $dh, $root or next;
    for my $name (sort grep { !/\A\./ } readdir $dh) {
      my $set = "$root/$name";
      next if -l $set || !-d _;
      my @pages;
      File::Find::find({ no_chdir => 1, wanted => sub {
        push @pages, $_ if /\.html\z/ && !/[\x00-\x1f\x7f]/ && (lstat $_) && -f _;
      } }, $set);
      $sets{$set} = [sort @pages] if @pages;
    }
    closedir $dh;
  }
  return \%sets;
}

# The page's text with CR LF line ends, or undef when the page is not one to take.
sub page_text {
  my ($path) = @_;
  open my $fh, '<:raw', $path or return;
  my $text = do { local $/; <$fh> };
  close $fh;
  return unless defined $text && length $text && $text !~ /[\x00\x1a]/;
  return unless $text =~ /[\x80-\xff]/ || substr($text, 0, 1024) =~ /charset\s*=\s*["']?utf-8/i;
  my $copy = $text;
  return unless eval { Encode::decode('UTF-8', $copy, Encode::FB_CROAK); 1 };
  $text =~ s/\r\n/\n/g;
  return if $text =~ /\r/;
  $text =~ s/\n/\r\n/g;
  $text .= "\r\n" unless $text =~ /\n\z/;
  return $text;
}

my ($taken, $bytes, $passed) = (0, 0, 0);

# Writes the page at PATH as DEST/NAME when it is one to take; whether it was.
sub take {
  my ($path, $name) = @_;
  my $text = page_text($path);
  unless (defined $text) { $passed++; return 0; }
  my $to = "$dest/$name";
  make_path(dirname($to));
  open my $out, '>:raw', $to or die "$to: $!\n";
  print {$out} $text or die "$to: $!\n";
  close $out or die "$to: $!\n";
  $taken++;
  $bytes += length $text;
  return 1;
}

my $sets = find_sets(@roots);
die "copy_doc_pages: no *.html pages under @roots\n" unless %$sets;
my $mb = sub { sprintf '%.1f MB', $bytes / 1e6 };

if ($mode eq 'flat') {
  srand 2500;
  my @queues = map { [$_, [List::Util::shuffle(@{$sets->{$_}})]] } sort keys %$sets;
  my %from;
  while ($taken < $count && (@queues = grep { @{$_->[1]} } @queues)) {
    for my $queue (@queues) {
      last if $taken >= $count;
      my ($set, $pages) = @$queue;
      my $path = shift @$pages;
      $from{$set}++ if take($path, sprintf('%05d-%s', $taken + 1, basename($path)));
    }
  }
  my $used = keys %from;
  printf "docs: %d pages, %s, from %d of the %d documentation sets under %s, in one flat folder" .
    " (%d pages passed over: not UTF-8 or not plain text); line ends made CR LF\n",
    $taken, $mb->(), $used, scalar keys %$sets, join(' ', grep { -d } @roots), $passed;
} else {
  my ($set) = sort { @{$sets->{$b}} <=> @{$sets->{$a}} || $a cmp $b } keys %$sets;
  my @pages = @{$sets->{$set}};
  my $stride = @pages > $count ? int(@pages / $count) : 1;
  OFFSET: for my $offset (0 .. $stride - 1) {
    for (my $i = $offset; $i < @pages; $i += $stride) {
      last OFFSET if $taken >= $count;
      take($pages[$i], substr($pages[$i], length($set) + 1));
    }
  }
  printf "docset: %d of the %d pages of %s, %s, its folders kept (%d pages passed over:" .
    " not UTF-8 or not plain text); line ends made CR LF\n", $taken, scalar @pages, $set, $mb->(), $passed;
}
exit($taken ? 0 : 1);
