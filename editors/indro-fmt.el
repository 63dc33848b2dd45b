;;; indro-fmt.el --- re-indent C, C++ and Java with indro-fmt  -*- lexical-binding: t -*-

;;; Commentary:
;; Re-indents the buffer or the lines of a region with the whole buffer as context
;; (indro-fmt --lines), changing only the white space that differs, so point and
;; markers stay on their text.  When indro-fmt fails the buffer stays as it was and its
;; message is shown.  The text goes to indro-fmt and back in UTF-8.
;;
;;   (require 'indro-fmt)
;;   (add-hook 'c-mode-common-hook #'indro-fmt-mode)  ; C, C++ and Java buffers
;;
;; M-x indro-fmt-buffer and M-x indro-fmt-region work in any buffer; `indro-fmt-mode'
;; sends `indent-region' (C-M-\) through indro-fmt, and formats the buffer before each
;; save when `indro-fmt-on-save' is set.

;;; Code:

(require 'subr-x)

(defgroup indro-fmt nil
  "Re-indent C, C++ and Java with indro-fmt."
  :group 'tools)

(defcustom indro-fmt-command "indro-fmt"
  "The indro-fmt program."
  :type 'string)

(defcustom indro-fmt-options nil
  "Options given to indro-fmt, such as (\"-i\" \"2\")."
  :type '(repeat string))

(defcustom indro-fmt-on-save nil
  "When non-nil, `indro-fmt-mode' re-indents the whole buffer before each save."
  :type 'boolean)

(defun indro-fmt--unsendable ()
  "Where the first character of the buffer lies that UTF-8 cannot carry, or nil.
Raw bytes (of a file that was not valid in its coding) go as the bytes they are."
  (let ((from (point-min)) found)
    (while (and (not found) (< from (point-max)))
      (let ((at (unencodable-char-position from (point-max) 'utf-8)))
        (cond ((null at) (setq from (point-max)))
              ((eq (char-charset (char-after at)) 'eight-bit) (setq from (1+ at)))
              (t (setq found at)))))
    found))

(defun indro-fmt--lines (buffer)
  "The lines of BUFFER's whole text as a vector of strings, the last one empty when
the text ends in a newline."
  (with-current-buffer buffer
    (save-restriction
      (widen)
      (vconcat (split-string (buffer-substring-no-properties (point-min) (point-max)) "\n")))))

(defun indro-fmt--lead (line)
  "Where the blanks, tabs and carriage returns at the start of LINE end."
  (or (string-match-p "[^ \t\r]" line) (length line)))

(defun indro-fmt--trail (line lead)
  "Where the blanks, tabs and carriage returns at the end of LINE begin, at LEAD or later."
  (let ((z (length line)))
    (while (and (> z lead) (memq (aref line (1- z)) '(?\s ?\t ?\r)))
      (setq z (1- z)))
    z))

(defun indro-fmt--bare (line)
  "LINE without its blanks, tabs and carriage returns."
  (replace-regexp-in-string "[ \t\r]+" "" line t t))

(defun indro-fmt--starless (line old at)
  "The bare LINE without a first star that the layout put there: OLD has none at AT."
  (if (and (> (length line) 0) (eq (aref line 0) ?*)
           (not (and (< at (length old)) (eq (aref old at) ?*))))
      (substring line 1)
    line))

(defun indro-fmt--group (old i new k)
  "Pair the lines of OLD from I and of NEW from K on as indro-fmt --lines pairs them: up
to where both end a line with the same text, blanks aside.  Return (I2 . K2), the
lines after the pair, or nil when they never come to agree."
  (let* ((sa (indro-fmt--bare (aref old i)))
         (sb (indro-fmt--starless (indro-fmt--bare (aref new k)) sa 0))
         (i2 (1+ i)) (k2 (1+ k)) found)
    (while (and sa (not found))
      (cond ((string= sa sb) (setq found (cons i2 k2)))
            ((and (< (length sb) (length sa)) (string-prefix-p sb sa) (< k2 (length new)))
             (setq sb (concat sb (indro-fmt--starless (indro-fmt--bare (aref new k2)) sa (length sb)))
                   k2 (1+ k2)))
            ((and (< (length sa) (length sb)) (string-prefix-p sa sb) (< i2 (length old)))
             (setq sa (concat sa (indro-fmt--bare (aref old i2))) i2 (1+ i2)))
            (t (setq sa nil))))
    found))

(defun indro-fmt--first-p (text j)
  "Whether only blanks and tabs stand before J on its line of TEXT."
  (let ((p j))
    (while (and (> p 0) (memq (aref text (1- p)) '(?\s ?\t)))
      (setq p (1- p)))
    (or (= p 0) (eq (aref text (1- p)) ?\n))))

(defun indro-fmt--runs (old new at edits)
  "EDITS with those pushed on that turn the text OLD, which starts at AT, into NEW,
one run of white space at a time; where more than white space differs, one edit
takes the rest.  A star first on a line of NEW that OLD lacks is the layout's margin."
  (let ((i 0) (j 0) (la (length old)) (lb (length new)) (ws '(?\s ?\t ?\n ?\r ?\f ?\v)) done)
    (while (not done)
      (let ((i0 i) (j0 j))
        (while (and (< i la) (memq (aref old i) ws)) (setq i (1+ i)))
        (while (and (< j lb) (or (memq (aref new j) ws)
                                 (and (eq (aref new j) ?*) (< i la) (not (eq (aref old i) ?*))
                                      (indro-fmt--first-p new j))))
          (setq j (1+ j)))
        (cond ((or (and (= i la) (= j lb))
                   (and (< i la) (< j lb) (eq (aref old i) (aref new j))))
               (unless (string= (substring old i0 i) (substring new j0 j))
                 (push (list (+ at i0) (+ at i) (substring new j0 j)) edits))
               (if (= i la) (setq done t) (setq i (1+ i) j (1+ j))))
              (t (push (list (+ at i0) (+ at la) (substring new j0)) edits)
                 (setq done t)))))
    edits))

(defun indro-fmt--edits (old new)
  "The edits that turn the lines OLD into the lines NEW (vectors of strings), last
first: each (START END TEXT) replaces the characters START to END of OLD's text.
Lines that are the same but for blanks at their ends change there alone; the others
are paired as indro-fmt --lines pairs them and change run of white space by run."
  (let ((n (length old)) (m (length new)) (i 0) (k 0) (at 0) edits)
    (while (and (< i n) (< k m))
      (let ((a (aref old i)) (b (aref new k)))
        (if (string= a b)
            (setq at (+ at (length a) 1) i (1+ i) k (1+ k))
          (let ((ia (indro-fmt--lead a)) (ib (indro-fmt--lead b)))
            (cond ((eq t (compare-strings a ia nil b ib nil))
                   ;; The same after the blanks at the start: those change.
                   (push (list at (+ at ia) (substring b 0 ib)) edits)
                   (setq at (+ at (length a) 1) i (1+ i) k (1+ k)))
                  ((let ((za (indro-fmt--trail a ia)) (zb (indro-fmt--trail b ib)))
                     (when (eq t (compare-strings a ia za b ib zb))
                       (unless (eq t (compare-strings a 0 ia b 0 ib))
                         (push (list at (+ at ia) (substring b 0 ib)) edits))
                       (push (list (+ at za) (+ at (length a)) (substring b zb)) edits)
                       (setq at (+ at (length a) 1) i (1+ i) k (1+ k)))))
                  (t
                   (let* ((g (or (indro-fmt--group old i new k) (cons n m)))
                          (from (mapconcat #'identity (substring old i (car g)) "\n"))
                          (to (mapconcat #'identity (substring new k (cdr g)) "\n")))
                     (setq edits (indro-fmt--runs from to at edits)
                           at (+ at (length from) 1) i (car g) k (cdr g)))))))))
    (cond ((< i n)
           (push (list (1- at) (+ at (length (mapconcat #'identity (substring old i) "\n"))) "") edits))
          ((< k m)
           (push (list (1- at) (1- at) (concat "\n" (mapconcat #'identity (substring new k) "\n")))
                 edits)))
    edits))

(defun indro-fmt--apply (out)
  "Turn the widened buffer's text into that of the buffer OUT, changing only what
differs.  Each edit goes in before it takes out the old text, and before markers, so
that point and the markers at a change stay with the text after it."
  ;; The lines of both texts are held at once: collecting garbage while they grow
  ;; would only find them alive.
  (let* ((gc-cons-threshold (max gc-cons-threshold (* 64 1024 1024)))
         (edits (indro-fmt--edits (indro-fmt--lines (current-buffer)) (indro-fmt--lines out))))
    (when edits
      (save-excursion
        (combine-change-calls (point-min) (point-max)
          (dolist (e edits)
            (goto-char (+ (point-min) (car e)))
            (insert-before-markers (nth 2 e))
            (unless (= (car e) (nth 1 e))
              (delete-region (point) (+ (point) (- (nth 1 e) (car e)))))))))))

(defun indro-fmt--run (first last)
  "Re-indent lines FIRST to LAST of the buffer, or all of it when FIRST is nil.
Returns t when it went well; otherwise shows why and leaves the buffer as it was.
The text goes to indro-fmt and comes back in UTF-8, whatever the buffer's coding."
  (let ((bad (save-restriction (widen) (indro-fmt--unsendable))))
    (if bad
        (progn
          (message "indro-fmt: line %d holds a character that UTF-8 cannot carry; the buffer is left as it is"
                   (line-number-at-pos bad t))
          nil)
      (let ((out (generate-new-buffer " *indro-fmt*"))
            (err (make-temp-file "indro-fmt"))
            (args (append indro-fmt-options
                          (and first (list (format "--lines=%d:%d" first last))))))
        (unwind-protect
            (let* ((coding-system-for-write 'utf-8-unix)
                   (coding-system-for-read 'utf-8-unix)
                   (status (condition-case e
                               (save-restriction
                                 (widen)
                                 (apply #'call-process-region (point-min) (point-max) indro-fmt-command
                                        nil (list out err) nil args))
                             (error (error-message-string e)))))
              (if (eq status 0)
                  (save-restriction
                    (widen)
                    (indro-fmt--apply out)
                    t)
                (let ((why (with-temp-buffer
                             (insert-file-contents err)
                             (string-trim (buffer-string)))))
                  (message "%s" (cond ((not (string= why "")) why)
                                      ((stringp status) (format "indro-fmt: %s" status))
                                      (t (format "indro-fmt failed (exit status %s)" status))))
                  nil)))
          (kill-buffer out)
          (delete-file err))))))

;;;###autoload
(defun indro-fmt-buffer ()
  "Re-indent the whole buffer with indro-fmt."
  (interactive)
  (indro-fmt--run nil nil))

;;;###autoload
(defun indro-fmt-region (start end)
  "Re-indent the lines from START to END with indro-fmt, the whole buffer as context.
A region that ends at the start of a line leaves that line out."
  (interactive "r")
  (let ((last (if (and (> end start) (save-excursion (goto-char end) (bolp))) (1- end) end)))
    (indro-fmt--run (line-number-at-pos start t) (line-number-at-pos last t))))

(defun indro-fmt--before-save ()
  (when indro-fmt-on-save
    (indro-fmt-buffer)))

;;;###autoload
(define-minor-mode indro-fmt-mode
  "Send `indent-region' through indro-fmt; with `indro-fmt-on-save', format on save."
  :lighter " indro"
  (if indro-fmt-mode
      (progn
        (setq-local indent-region-function #'indro-fmt-region)
        (add-hook 'before-save-hook #'indro-fmt--before-save nil t))
    (kill-local-variable 'indent-region-function)
    (remove-hook 'before-save-hook #'indro-fmt--before-save t)))

(provide 'indro-fmt)
;;; indro-fmt.el ends here
