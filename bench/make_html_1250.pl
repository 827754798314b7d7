#!/usr/bin/perl
# Writes an HTML-like Windows-1250 text of about SIZE MiB to standard output:
# CR LF line ends, indented tag and text lines, Slovak letters as Windows-1250 bytes,
# and the attribute class="odsek" in about every third line.
#   perl make_html_1250.pl SIZE_MIB
use strict;
use warnings;

my $mib = shift // 200;
my $target = $mib * 1024 * 1024;
binmode STDOUT;
srand 1250;

# Windows-1250 bytes of "č", "š", "ž", "ý", "á", "í", "é", "ô", "ľ", "ť", "ú", "ň".
my @letters = map { chr } (0xE8, 0x9A, 0x9E, 0xFD, 0xE1, 0xED, 0xE9, 0xF4, 0xBE, 0x9D, 0xFA, 0xF2);
my @words = qw(riadok text stranka obsah zmena subor odsek tabulka obrazok odkaz nadpis zoznam);

sub word {
  my $w = $words[int rand @words];
  substr($w, int rand length $w, 1) = $letters[int rand @letters] if rand() < 0.5;
  return $w;
}

sub sentence {
  my $n = 4 + int rand 12;
  return join ' ', map { word() } 1 .. $n;
}

# One block of lines, written again and again: varied enough, and quick to make.
my $block = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<HTML>\r\n";
while (length $block < 4 * 1024 * 1024) {
  my $indent = ' ' x (2 * int rand 5);
  my $r = rand;
  if ($r < 0.33) {
    $block .= "$indent<p class=\"odsek\">" . sentence() . "</p>\r\n";
  } elsif ($r < 0.55) {
    $block .= "$indent<td><a href=\"strana" . int(rand 1000) . ".html\">" . word() . "</a></td>\r\n";
  } elsif ($r < 0.85) {
    $block .= "$indent    " . sentence() . "\r\n";
  } else {
    $block .= "$indent<div>\r\n";
  }
}
my $written = 0;
while ($written < $target) {
  my $part = $target - $written < length $block ? substr($block, 0, $target - $written) : $block;
  $part =~ s/[^\n]*\z// if length $part < length $block;  # end on a whole line
  print $part;
  $written += length $part;
  last if length $part < length $block;
}
print "</HTML>\r\n";
