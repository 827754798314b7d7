#!/usr/bin/perl
# Makes a site of COUNT HTML-like Windows-1250 pages of MIN to MAX KiB in FOLDERS folders
# (DIR/d1 ... DIR/dFOLDERS, pages p00001.html ... spread over them in turn): CR LF line
# ends after every line, indented tag and text lines, Slovak letters as Windows-1250
# bytes, and the attribute class="odsek" in about every third line.
#   perl make_site_1250.pl DIR [COUNT] [MIN_KIB] [MAX_KIB] [FOLDERS]
use strict;
use warnings;

my ($dir, $count, $min, $max, $folders) = @ARGV;
die "usage: make_site_1250.pl DIR [COUNT] [MIN_KIB] [MAX_KIB] [FOLDERS]\n" unless defined $dir;
$count //= 5000;
$min //= 2;
$max //= 20;
$folders //= 8;
srand 1250;

# Windows-1250 bytes of "č", "š", "ž", "ý", "á", "í", "é", "ô", "ľ", "ť", "ú", "ň".
my @letters = map { chr } (0xE8, 0x9A, 0x9E, 0xFD, 0xE1, 0xED, 0xE9, 0xF4, 0xBE, 0x9D, 0xFA, 0xF2);
my @words = qw(riadok text stranka obsah zmena subor odsek tabulka obrazok odkaz nadpis zoznam);

sub word {
  my $w = $words[int rand @words];
  substr($w, int rand length $w, 1) = $letters[int rand @letters] if rand() < 0.5;
  return $w;
}

sub sentence { return join ' ', map { word() } 1 .. 4 + int rand 12; }

sub line {
  my $indent = ' ' x (2 * int rand 5);
  my $r = rand;
  return "$indent<p class=\"odsek\">" . sentence() . "</p>\r\n" if $r < 0.33;
  return "$indent<td><a href=\"strana" . int(rand 1000) . ".html\">" . word() . "</a></td>\r\n"
    if $r < 0.55;
  return "$indent    " . sentence() . "\r\n" if $r < 0.85;
  return "$indent<div>\r\n";
}

mkdir "$dir/d$_" or die "$dir/d$_: $!\n" for 1 .. $folders;
for my $i (1 .. $count) {
  my $size = ($min + rand($max - $min)) * 1024;
  my $page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<HTML>\r\n";
  $page .= line() while length $page < $size - 9;
  $page .= "</HTML>\r\n";
  my $name = sprintf "%s/d%d/p%05d.html", $dir, 1 + ($i - 1) % $folders, $i;
  open my $out, '>:raw', $name or die "$name: $!\n";
  print $out $page;
  close $out or die "$name: $!\n";
}
