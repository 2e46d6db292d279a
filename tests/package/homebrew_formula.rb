# The Homebrew formula that scripts/homebrew-formula.sh writes from a
# release's SHA256SUMS. Ruby parses it; loaded with a small stand-in for
# Homebrew's Formula class that records its calls, it names for each
# platform exactly one artefact of the release, with that artefact's
# SHA-256; its description keeps Homebrew's rules; it installs files that
# the .tar.gz holds, each to its Homebrew place; and its test, run against
# the built program, passes. Malformed inputs make no formula.
# Usage: ruby homebrew_formula.rb SOURCE_DIR BUILD_DIR VERSION PROGRAM
require "digest"
require "fileutils"
require "open3"
require "tmpdir"

source, build, version, program = ARGV
script = File.join(source, "scripts", "homebrew-formula.sh")
base = "https://downloads.tarn-hosting.net/#{version}"
$failures = []

def check(condition, message)
  $failures << message unless condition
end

# The stand-in: the DSL's calls, each with the platform blocks around it.
class Formula
  class << self
    attr_reader :calls, :test_block

    def record(name, *args)
      (@calls ||= []) << [@context.to_a.dup, name, args]
    end

    def within(platform)
      (@context ||= []) << platform
      yield
      @context.pop
    end

    %i[desc homepage version license url sha256 depends_on].each do |name|
      define_method(name) { |*args| record(name, *args) }
    end
    %i[on_macos on_linux on_arm on_intel].each do |name|
      define_method(name) { |&block| within(name, &block) }
    end

    def test(&block)
      @test_block = block
    end
  end

  # What `install` hands to bin.install and the others.
  class Place
    def initialize(name, log)
      @name = name
      @log = log
    end

    def install(*paths)
      paths.each { |path| @log << [@name, path] }
    end
  end

  attr_reader :installed, :ran

  def initialize(prefix)
    @prefix = prefix
    @installed = []
    @ran = []
  end

  %i[bin man1 bash_completion zsh_completion fish_completion].each do |name|
    define_method(name) { Place.new(name, @installed) }
  end

  # In `test do`, bin is where the program is.
  def test_bin
    File.join(@prefix, "bin")
  end

  def shell_output(command, status = 0)
    output, result = Open3.capture2(command)
    @ran << command
    raise "#{command} exited #{result.exitstatus}, expected #{status}" unless result.exitstatus == status

    output
  end

  def assert_equal(expected, actual)
    raise "expected #{expected.inspect}, got #{actual.inspect}" unless expected == actual
  end
end

def make(script, *arguments)
  Open3.capture3("bash", script, *arguments)
end

Dir.mktmpdir do |work|
  # The .tar.gz as the release packs it, for the paths the formula installs.
  _, log, status = Open3.capture3("cpack", "--config", File.join(build, "CPackConfig.cmake"),
                                  "-G", "TGZ", "-B", File.join(work, "out"))
  abort "cpack failed: #{log}" unless status.success?
  listing, = Open3.capture2("tar", "-tzf", File.join(work, "out", "tarn-hosting-#{version}-Linux.tar.gz"))
  top = "tarn-hosting-#{version}-Linux/"
  packed = listing.lines.map(&:chomp).select { |name| name.start_with?(top) }.map { |name| name.delete_prefix(top) }

  # A release of small stand-ins, each with its own SHA-256.
  dist = File.join(work, "dist")
  FileUtils.mkdir_p(dist)
  artefacts = %W[tarn-hosting_#{version}_amd64.deb tarn-hosting-#{version}-1.x86_64.rpm
                 tarn-hosting-#{version}-Linux.tar.gz tarn-hosting-#{version}-macos.tar.gz
                 tarn-hosting-#{version}-win64.zip]
  sums = artefacts.to_h { |name| [name, Digest::SHA256.hexdigest("stand-in for #{name}")] }
  File.write(File.join(dist, "SHA256SUMS"), sums.map { |name, sum| "#{sum}  #{name}\n" }.join)

  formula = File.join(work, "tap", "Formula", "tarn-hosting.rb")
  _, err, status = make(script, version, base, File.join(dist, "SHA256SUMS"), formula)
  abort "homebrew-formula.sh failed: #{err}" unless status.success?
  syntax, status = Open3.capture2e("ruby", "-c", formula)
  check(status.success? && syntax.include?("Syntax OK"), "ruby -c: #{syntax}")

  load formula
  klass = Object.const_get(:TarnHosting)
  check(klass.superclass == Formula, "TarnHosting is not a Formula")
  calls = klass.calls

  # Each platform gets one address and one SHA-256, of the artefact made for it.
  expected = { %i[on_macos on_arm] => "tarn-hosting-#{version}-macos.tar.gz",
               %i[on_macos on_intel] => "tarn-hosting-#{version}-macos.tar.gz",
               %i[on_linux on_intel] => "tarn-hosting-#{version}-Linux.tar.gz" }
  downloads = calls.select { |_, name, _| %i[url sha256].include?(name) }
  check(downloads.map(&:first).uniq.sort == expected.keys.sort,
        "platforms with a download: #{downloads.map(&:first).uniq}")
  expected.each do |platform, artefact|
    here = downloads.select { |context, _, _| context == platform }
    urls = here.select { |_, name, _| name == :url }.map { |_, _, args| args.first }
    hashes = here.select { |_, name, _| name == :sha256 }.map { |_, _, args| args.first }
    check(urls == ["#{base}/#{artefact}"], "#{platform}: url #{urls}, expected #{base}/#{artefact}")
    check(hashes == [sums[artefact]], "#{platform}: sha256 #{hashes} is not #{artefact}'s")
  end

  top_level = calls.select { |context, _, _| context.empty? }.to_h { |_, name, args| [name, args] }
  check(top_level[:version] == [version], "version #{top_level[:version]}")
  check(top_level[:homepage]&.first.to_s.start_with?("https://"), "homepage #{top_level[:homepage]}")
  check(top_level.key?(:license), "no license")
  desc = top_level[:desc]&.first.to_s
  check(!desc.empty? && desc.length <= 80, "desc of #{desc.length} characters")
  check(desc !~ /\A(a|an|the)\b/i, "desc begins with an article: #{desc}")
  check(desc !~ /tarn-hosting/i, "desc names the formula: #{desc}")
  check(!desc.end_with?("."), "desc ends with a full stop: #{desc}")
  check(desc.match?(/\A[[:upper:]]/), "desc does not begin with a capital letter: #{desc}")

  # install: every file the archive holds for a customer, to its place.
  prefix = File.join(work, "prefix")
  FileUtils.mkdir_p(File.join(prefix, "bin"))
  File.symlink(program, File.join(prefix, "bin", "tarn-hosting"))
  instance = klass.new(prefix)
  instance.install
  places = { bin: "bin/tarn-hosting", man1: "share/man/man1/tarn-hosting.1.gz",
             bash_completion: "share/bash-completion/completions/tarn-hosting",
             zsh_completion: "share/zsh/vendor-completions/_tarn-hosting",
             fish_completion: "share/fish/vendor_completions.d/tarn-hosting.fish" }
  check(instance.installed.sort == places.to_a.sort, "installed #{instance.installed}")
  instance.installed.each do |_, path|
    check(packed.include?(path), "#{path} is not in the .tar.gz")
  end

  # test do: run with bin where the built program is.
  instance.define_singleton_method(:bin) { test_bin }
  begin
    instance.instance_eval(&klass.test_block)
    check(instance.ran == ["#{prefix}/bin/tarn-hosting"], "the test ran #{instance.ran}")
  rescue StandardError => e
    $failures << "test do: #{e.message}"
  end

  # Malformed arguments, or a release without the archive: no formula.
  sums_file = File.join(dist, "SHA256SUMS")
  without_macos = File.join(work, "SHA256SUMS.without-macos")
  File.write(without_macos, File.readlines(sums_file).reject { |line| line.include?("-macos.") }.join)
  [["no version", ["", base, sums_file]],
   ["a version with a space", ["0.1 beta", base, sums_file]],
   ["a plain http address", [version, base.sub("https:", "http:"), sums_file]],
   ["an address with a quote", [version, "#{base}\"", sums_file]],
   ["an address with an interpolation", [version, "#{base}/\#{x}", sums_file]],
   ["no macOS archive in SHA256SUMS", [version, base, without_macos]],
   ["no SHA256SUMS", [version, base, File.join(work, "absent")]]].each do |name, arguments|
    out = File.join(work, "refused", "tarn-hosting.rb")
    _, err, status = make(script, *arguments, out)
    check(!status.success?, "#{name}: accepted")
    check(!File.exist?(out), "#{name}: wrote #{out}")
    check(!err.strip.empty?, "#{name}: no message on standard error")
  end
end

$failures.each { |failure| puts "FAIL: #{failure}" }
puts "Homebrew formula: parses, and describes the release" if $failures.empty?
exit($failures.empty? ? 0 : 1)
