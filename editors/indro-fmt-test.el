;;; indro-fmt-test.el --- the Emacs integration in a real Emacs, headless  -*- lexical-binding: t -*-
;;   INDRO_FMT=build/indro-fmt emacs --batch -Q -l editors/indro-fmt.el \
;;     -l editors/indro-fmt-test.el -f ert-run-tests-batch-and-exit

(require 'ert)
(require 'cl-lib)
(require 'indro-fmt)

(setq indro-fmt-command (getenv "INDRO_FMT"))
;; The tests of the integration's mechanics (regions, point, undo) are written in the
;; stable layout, which splits lines.
(setq indro-fmt-options '("--layout=stable"))

(defconst indro-fmt-test-text
  "int f()\n{\n  keep();\nif (a)\nx = 1;\n  keep();\n}\n"
  "A function whose inner lines and the lines around them are not formatted.")

(defconst indro-fmt-test-inner
  "int f()\n{\n  keep();\n    if (a)\n        x = 1;\n  keep();\n}\n"
  "Lines 4 and 5 at their depth; everything else as it was.")

(defconst indro-fmt-test-all
  "int f()\n{\n    keep();\n    if (a)\n        x = 1;\n    keep();\n}\n")

(defmacro indro-fmt-test-with (text &rest body)
  "Run BODY in a C buffer holding TEXT."
  (declare (indent 1))
  `(with-temp-buffer
     (insert ,text)
     (c-mode)
     ,@body))

(defun indro-fmt-test-line-region (first last)
  "Start and end of lines FIRST to LAST, as a region selecting whole lines."
  (list (progn (goto-char (point-min)) (forward-line (1- first)) (point))
        (progn (goto-char (point-min)) (forward-line last) (point))))

(ert-deftest indro-fmt-region-gives-its-depth-and-the-rest-stays ()
  (indro-fmt-test-with indro-fmt-test-text
    (apply #'indro-fmt-region (indro-fmt-test-line-region 4 5))
    (should (equal (buffer-string) indro-fmt-test-inner))))

(ert-deftest indro-fmt-options-reach-the-program ()
  (indro-fmt-test-with indro-fmt-test-text
    (let ((indro-fmt-options '("--layout=stable" "-i" "2")))
      (apply #'indro-fmt-region (indro-fmt-test-line-region 4 5)))
    (should (equal (buffer-string) "int f()\n{\n  keep();\n  if (a)\n    x = 1;\n  keep();\n}\n"))))

(ert-deftest indro-fmt-point-stays-on-its-text ()
  (indro-fmt-test-with indro-fmt-test-text
    (let ((r (indro-fmt-test-line-region 4 5)))
      (goto-char (point-min))
      (search-forward "x =")
      (backward-char 1)
      (apply #'indro-fmt-region r)
      (should (equal (buffer-string) indro-fmt-test-inner))
      (should (equal (list (line-number-at-pos) (current-column)) '(5 10))))))

;; The layout splits the if line into three and re-indents the rest: markers and point
;; stay on their text, and one undo gives the old text back.
(ert-deftest indro-fmt-markers-stay-on-their-text ()
  (indro-fmt-test-with "int f()\n{\na;\nb;\n/* one\ntwo */\nif (x) { y; }\nd;\ne;\n}\n"
    (buffer-enable-undo)
    (let ((b (progn (goto-char (point-min)) (search-forward "b;") (copy-marker (- (point) 2))))
          (two (progn (search-forward "two") (copy-marker (- (point) 3))))
          (y (progn (search-forward "y;") (copy-marker (- (point) 2))))
          (d (progn (search-forward "d;") (copy-marker (- (point) 2))))
          (e (progn (search-forward "e;") (copy-marker (1- (point)))))
          (old (buffer-string)))
      (goto-char d)
      (undo-boundary)
      (indro-fmt-buffer)
      (should (equal (buffer-string)
                     (concat "int f()\n{\n    a;\n    b;\n    /* one\n     * two */\n    if (x) {\n"
                             "        y;\n    }\n    d;\n    e;\n}\n")))
      (should (equal (mapcar (lambda (m) (buffer-substring m (+ m 2))) (list b two y d e))
                     '("b;" "tw" "y;" "d;" ";\n")))
      (should (equal (point) (marker-position d)))
      (undo-boundary)
      (primitive-undo 1 (cdr buffer-undo-list))
      (should (equal (buffer-string) old)))))

;; A buffer read as Latin-1 that holds a character Latin-1 has no byte for: the text
;; goes to indro-fmt and comes back in UTF-8, every character as it was.
(ert-deftest indro-fmt-keeps-characters-its-coding-cannot-hold ()
  (let ((file (make-temp-file "indro-fmt" nil ".c")))
    (unwind-protect
        (progn
          (let ((coding-system-for-write 'no-conversion))
            (write-region "int f()\n{\nchar *s = \"caf\xe9\";\n}\n" nil file))
          (let ((coding-system-for-read 'iso-latin-1-unix))
            (with-current-buffer (find-file-noselect file)
              (should (eq (coding-system-base buffer-file-coding-system) 'iso-latin-1))
              (goto-char (point-min))
              (search-forward "caf\u00e9")
              (insert "\u20ac")
              (should (indro-fmt-buffer))
              (should (equal (buffer-string) "int f()\n{\n    char *s = \"caf\u00e9\u20ac\";\n}\n"))
              (set-buffer-modified-p nil)
              (kill-buffer))))
      (delete-file file))))

;; A character that UTF-8 cannot carry either: the buffer is left as it is, and why is
;; shown.
(ert-deftest indro-fmt-refuses-what-utf-8-cannot-carry ()
  (indro-fmt-test-with (concat "int f()\n{\nx = '" (string #x110000) "';\n}\n")
    (let ((old (buffer-string)) (shown nil))
      (cl-letf (((symbol-function 'message)
                 (lambda (fmt &rest args) (setq shown (apply #'format fmt args)))))
        (should-not (indro-fmt-buffer)))
      (should (equal (buffer-string) old))
      (should (string-match-p "line 3 .*UTF-8" (or shown ""))))))

(ert-deftest indro-fmt-indent-region-goes-through-indro-fmt ()
  (indro-fmt-test-with indro-fmt-test-text
    (indro-fmt-mode 1)
    (apply #'indent-region (indro-fmt-test-line-region 4 5))
    (should (equal (buffer-string) indro-fmt-test-inner))
    (indro-fmt-mode -1)
    (should-not (eq indent-region-function #'indro-fmt-region))))

(ert-deftest indro-fmt-buffer-formats-it-all ()
  (indro-fmt-test-with indro-fmt-test-text
    (narrow-to-region 1 5)
    (indro-fmt-buffer)
    (widen)
    (should (equal (buffer-string) indro-fmt-test-all))))

(ert-deftest indro-fmt-failure-leaves-the-buffer-and-shows-why ()
  (dolist (row '(("an invalid option" "indro-fmt" ("--bogus") "unrecognized option '--bogus'")
                 ("a failing program" "false" nil "indro-fmt failed (exit status 1)")
                 ("no such program" "/nonexistent/indro-fmt" nil "indro-fmt: .*nonexistent")))
    (indro-fmt-test-with indro-fmt-test-text
      (let ((indro-fmt-command (if (equal (nth 1 row) "indro-fmt") (getenv "INDRO_FMT") (nth 1 row)))
            (indro-fmt-options (nth 2 row))
            (shown nil))
        (cl-letf (((symbol-function 'message)
                   (lambda (fmt &rest args) (setq shown (apply #'format fmt args)))))
          (should-not (apply #'indro-fmt-region (indro-fmt-test-line-region 4 5))))
        (should (equal (buffer-string) indro-fmt-test-text))
        (should (string-match-p (nth 3 row) (or shown "")))))))

(ert-deftest indro-fmt-on-save ()
  (let ((file (make-temp-file "indro-fmt" nil ".c")))
    (unwind-protect
        (with-current-buffer (find-file-noselect file)
          (insert indro-fmt-test-text)
          (indro-fmt-mode 1)
          (save-buffer)
          (should (equal (buffer-string) indro-fmt-test-text))
          (set-buffer-modified-p t)
          (let ((indro-fmt-on-save t))
            (save-buffer))
          (should (equal (with-temp-buffer (insert-file-contents file) (buffer-string)) indro-fmt-test-all))
          (kill-buffer))
      (delete-file file))))

;;; indro-fmt-test.el ends here
