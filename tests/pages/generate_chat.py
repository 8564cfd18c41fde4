#!/usr/bin/env python3
"""Writes a chat-like page with N turns (user and assistant turns alternating) to stdout.

Same structure as chat.html: user turns headed "You said:", replies with paragraphs, lists,
links, bold text, code blocks and Copy/Share buttons, inside the page's landmarks.
Opened with the fragment #stream-S, the page keeps streaming from S seconds after it loaded:
every few seconds a question and a reply that grows a few words at a time, then a pause (the
benchmark's streaming run).
Usage: generate_chat.py N > page.html
"""
import sys


def reply(i):
    return f"""  <article class="turn">
    <h6 class="sr">The assistant said:</h6>
    <div>
      <p>Answer {i}: use the <code>tool{i}</code> command, it is <b>quick</b> and safe.</p>
      <ul>
        <li><code>-a</code> shows all entries</li>
        <li>See the <a href="#doc{i}">notes {i}</a> for details.</li>
      </ul>
      <pre><code>tool{i} --all
tool{i} --count</code></pre>
      <p>That is <strong>all</strong> for question {i}.</p>
      <div class="actions"><button>Copy</button><button>Share</button></div>
    </div>
  </article>
"""


def user(i):
    return f"""  <article class="turn">
    <h5 class="sr">You said:</h5>
    <div><p>Question {i}: how do I do task number {i}?</p></div>
    <div class="actions"><button>Copy</button></div>
  </article>
"""


def main():
    turns = int(sys.argv[1])
    body = "".join(user(i // 2) if i % 2 == 0 else reply(i // 2) for i in range(turns))
    print(f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Chat di {turns} turni</title>
<style>
  body {{ font-family: sans-serif; }}
  .sr {{ position: absolute; left: -10000px; }}
</style>
</head>
<body>
<header role="banner"><span>Assistente</span></header>
<nav aria-label="Cronologia"><ul><li><a href="#c1">Ricette</a></li></ul></nav>
<main>
{body}</main>
<div role="status">Risposta completata</div>
<footer><textarea aria-label="Messaggio"></textarea><button>Invia</button></footer>
<script>
'use strict';
if (location.hash.startsWith('#stream-')) {{
  const main = document.querySelector('main');
  const words = ('Streaming reply number N grows a few words at a time while the reader watches, ' +
    'then it stops and waits for the next question to arrive in the conversation.').split(' ');
  let n = 0;
  function turn(heading, text) {{
    const a = document.createElement('article');
    a.className = 'turn';
    const h = document.createElement(heading === 'You said:' ? 'h5' : 'h6');
    h.className = 'sr';
    h.textContent = heading;
    const p = document.createElement('p');
    p.textContent = text;
    a.append(h, p);
    main.append(a);
    return p;
  }}
  function ask() {{
    n++;
    turn('You said:', 'Streamed question ' + n + '?');
    const p = turn('The assistant said:', '');
    let i = 0;
    const step = setInterval(() => {{
      i += 2;
      p.textContent = words.slice(0, i).join(' ').replace('N', String(n));
      if (i >= words.length) {{
        clearInterval(step);
        setTimeout(ask, 2000);
      }}
    }}, 150);
  }}
  setTimeout(ask, 1000 * parseInt(location.hash.slice(8), 10));
}}
</script>
</body>
</html>""")


if __name__ == "__main__":
    main()
